/*
 * Prints the two banner forms on standard output, both ending in the same owner notice.
 */
#include "program_notice.h"

#include <cstdio>

void print_program_notice(const char *name, const char *version) {
    std::printf("\n\n%s %s. %s\n\n", name, version, OWNER_NOTICE);
}

void print_converter_notice(const char *name, const char *version) {
    std::printf("\n%s %s. %s\n", name, version, OWNER_NOTICE);
}
