/*
 * Holds the error exits and the format checks of a converter run. The variadic functions only
 * gather their arguments; the exits all end in converter_fatal_error_v, which clears the progress
 * line, prints and exits. The format value chosen here, 1 to 3, is one more than its index in the
 * program's tables.
 */
#include "converter_program.h"

#include "common/program_notice.h"
#include "common/progress.h"
#include "converter_args.h"

#include <cstdio>
#include <cstdlib>

void converter_print_banner(const converter_program *program) {
    print_converter_notice(program->banner_name, CONVERTER_VERSION);
}

void converter_usage_error(const converter_program *program, const char *format, ...) {
    va_list args;
    va_start(args, format);
    converter_usage_error_v(program, nullptr, format, args);
}

void converter_usage_error_v(const converter_program *program, const char *detail,
                             const char *format, va_list args) {
    // fputs prints the screen as it is, so a percent sign in it has no special meaning.
    fputs(program->usage_screen, stdout);
    if (detail != nullptr) printf("\n  %s", detail);
    converter_fatal_error_v(format, args);
}

void converter_fatal_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    converter_fatal_error_v(format, args);
}

void converter_fatal_error_v(const char *format, va_list args) {
    progress_end();  // exit() runs no destructor: the progress line is erased here
    printf("\nERROR: ");
    vprintf(format, args);
    printf("\n\n");
    exit(1);
}

int converter_select_format(const converter_program *program, const converter_settings *settings,
                            uint64_t range_end) {
    int format = settings->format;
    if (format == CONVERTER_FORMAT_AUTOMATIC) {
        // With limits of 100, 200 and 300, a range end of 150 stops at format 2, and so does 200,
        // since the end lies one past the last byte. 350 stops at 3 and is refused by the check
        // below, which also covers a format given by the user.
        format = 1;
        while (format < 3 && range_end > program->range_ends[format - 1]) format++;
    }
    if (range_end > program->range_ends[format - 1])
        converter_fatal_error("current format does not support the binary file address range");
    printf("\nOutput format: %s", program->format_names[format - 1]);
    return format;
}

void converter_check_start_address(const converter_program *program,
                                   const converter_settings *settings, int format) {
    // The limit is itself a permitted address, so an equal start address passes.
    if (settings->start_pending && settings->start_address > program->start_addresses[format - 1])
        converter_fatal_error("current format does not support the start address");
}
