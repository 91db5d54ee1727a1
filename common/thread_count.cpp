/*
 * Settles the count from three sources in turn, falling through whenever one is unusable.
 */
#include "thread_count.h"

#include <sched.h>

#include <cstdlib>

namespace {

constexpr unsigned MOST_THREADS = 1024;

}  // namespace

unsigned worker_thread_count() {
    if (const char *forced = std::getenv("FWTOOLS_THREADS"); forced != nullptr && *forced != '\0') {
        char *end = nullptr;
        const unsigned long value = std::strtoul(forced, &end, 10);
        // The digit test refuses leading blanks and signs, which strtoul accepts; an overflow
        // yields ULONG_MAX, above the limit.
        if (*end == '\0' && forced[0] >= '0' && forced[0] <= '9' && value >= 1 && value <= MOST_THREADS)
            return unsigned(value);
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Fails when the kernel's CPU mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count >= 1) return unsigned(count);
    }
    return 1;
}
