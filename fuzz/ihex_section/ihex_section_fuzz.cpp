// Fuzz target of flashwrap's section loading: the input is written to an in-memory file, which
// load_input_section reads through its path as it reads any section. The first byte chooses the
// kind: bit 0 clear reads the rest as a section without an address, whose first bytes tell Intel
// HEX, S-records or ELF (any content: lines longer than the line buffer, NUL bytes, a last line
// without a line feed, anything after an end-of-file record, mutated ELF headers; the seeds hold
// linked ELF files of three toolchains and S-records); bit 0 set
// reads bytes 5 on as a raw section at the little-endian address in bytes 1 to 4.
//
// A std::runtime_error (raise_error) is the expected end of a bad section; anything else (a
// crash, a sanitizer report, another exception) is a finding. After a successful load, every
// segment must hold bytes and end inside the 32-bit address space.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "flashwrap/section_loader.h"
#include "flashwrap/segments.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Memfd {
    Memfd() : fd(memfd_create("fuzz-section", 0)), path("/proc/self/fd/" + std::to_string(fd)) {
        if (fd < 0) std::abort();
    }
    void fill(const uint8_t *data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
    int fd;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static Memfd file;
    static fuzz::StdoutCapture output;  // the loader's progress lines
    if (size == 0) return 0;

    std::optional<uint32_t> address;
    const uint8_t *content = input + 1;
    size_t content_size = size - 1;
    if (input[0] & 1) {
        if (size < 5) return 0;
        address = uint32_t{input[1]} | input[2] << 8 | input[3] << 16 | uint32_t{input[4]} << 24;
        content += 4;
        content_size -= 4;
    }
    file.fill(content, content_size);

    const InputSection section{file.path, address};
    SegmentList segments;
    try {
        load_input_section(section, segments, PayloadPlan{});
        for (const Segment &segment : segments.segments()) {
            FUZZ_CHECK(!segment.data.empty());
            FUZZ_CHECK(uint64_t{segment.address} + segment.data.size() <= uint64_t{1} << 32);
        }
    } catch (const std::runtime_error &) {
    }
    output.take();
    return 0;
}
