// What sets the two binary-to-hex converters apart, and the ways a converter run ends early.
//
// motoline and intline run the same steps with the same messages; each describes itself once
// in a `converter_program` record (its banner name, usage screen, line length limit, format
// names and the address limits of its formats) and hands it to the shared steps.
//
// Every function here that reports an error ends the process: the converters are one straight
// pass, and an error leaves nothing to unwind except an open output, which the output steps
// discard themselves (converter_output.h).
#pragma once

#include <cstdarg>
#include <cstdint>

struct converter_settings;

struct converter_program {
    const char *banner_name;       // "MOTOLINE", the name the banner starts with
    const char *usage_screen;      // printed whole before the message of a usage error
    const char *file_kind;         // "SREC" or "IHEX", as the optimization line names the output
    unsigned max_line_length;      // --len accepts 1 to this
    const char *format_names[3];   // names of the format values 1, 2 and 3, as the user types them
    uint64_t range_ends[3];        // by format: highest end of the output range (output address
                                   // plus data size) the format can address
    uint32_t start_addresses[3];   // by format: highest start address its start record carries
};

// Prints the banner line.
void converter_print_banner(const converter_program *program);

// Prints the usage screen, then "\nERROR: ", the printf-style message and "\n\n", and exits
// with status 1.
[[noreturn]] void converter_usage_error(const converter_program *program, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The same, with a detail line "\n  <detail>" between the usage screen and the error when
// `detail` is not null (the unknown option word the run was given).
[[noreturn]] void converter_usage_error_v(const converter_program *program, const char *detail,
                                          const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Prints "\nERROR: ", the printf-style message and "\n\n", and exits with status 1.
[[noreturn]] void converter_fatal_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
// The same with the arguments already gathered, for other error exits built on it.
[[noreturn]] void converter_fatal_error_v(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));

// Chooses the output format for a run whose output range ends at `range_end` (output address
// plus data size, computed in 64 bits so that it cannot wrap): the format given with --format,
// or else the first of the three whose range end limit holds it. Prints "\nOutput format: "
// and the name, and returns the format value (1 to 3). A range that the chosen format (or,
// automatically, every format) cannot hold is the fatal error "current format does not
// support the binary file address range"; then nothing is printed about the format.
int converter_select_format(const converter_program *program, const converter_settings *settings,
                            uint64_t range_end);

// With the start record on, checks that the format's start record can carry the start address;
// if not, the fatal error "current format does not support the start address". Writes nothing
// otherwise.
void converter_check_start_address(const converter_program *program,
                                   const converter_settings *settings, int format);
