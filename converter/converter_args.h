// The command line of the binary-to-hex converters and the report of what it asked for.
//
//   <program> <options> <input .bin file> <output file>
//
// Options and the two file names come in any order; a repeated option overrides the earlier
// one. A file name of "-" is standard input as the input and standard output as the output.
// Option names are matched exactly:
//   --len <n>         data bytes per line, 1 to the program's limit (default 32)
//   --format <name>   one of the program's three format names, any case (default: automatic)
//   --optimize [<n>]  skip runs of the fill byte n, 0x00 to 0xFF (default 0xFF), where a record
//                     would begin; n is taken only from a next word that does not begin with "-"
//                     and is a number, so "--optimize in.bin out.hex" leaves both names; an
//                     empty word, or a minus after leading blanks, is taken and refused
//   --iaddr <n>       offset in the input file of the first byte to convert (default 0)
//   --oaddr <n>       address of that byte in the output (default 0)
//   --size <n>        most bytes to convert (default: the rest of the file)
//   --start <n>       write a start address record with address n
//   --quiet           no progress line on a terminal (common/progress.h)
//   --help, -h        print the usage screen and stop
// The value word of an option that requires one is taken whatever it begins with. Numbers are
// read by numeric_word_read (common/numeric_word.h) in base 0 (decimal, 0x hexadecimal, 0 octal)
// and must fill the whole word; an empty word is invalid, not 0, and so is a word with a minus
// sign (which strtoul would wrap around to a large or small number). --iaddr, --oaddr, --size
// and --start take 32-bit numbers: a word that does not fit 32 bits is invalid rather than cut
// to 32 bits. For --len a negative or oversized number is outside its range.
#pragma once

#include <cstdint>

#include "submodules/hexrec/src/hexrec_writer.h"

struct converter_program;

enum { CONVERTER_FORMAT_AUTOMATIC = 0 };

// The size limit without --size: the whole rest of the file, however large (no 32-bit number
// given with --size can mean it).
inline constexpr uint64_t CONVERTER_WHOLE_FILE = UINT64_MAX;

// The run settings, filled by converter_scan_arguments.
struct converter_settings {
    const char *input_path;   // first positional argument (points into argv); "-": standard input
    const char *output_path;  // second positional argument (points into argv), or "/dev/stdout"
                              // for "-" (output_file_path, common/run_files.h)
    uint32_t input_address;   // --iaddr
    uint32_t output_address;  // --oaddr
    uint64_t size_limit;      // --size (32 bits); CONVERTER_WHOLE_FILE without it
    uint8_t line_length;      // --len
    int format;               // --format: the program's format value 1 to 3, or
                              // CONVERTER_FORMAT_AUTOMATIC
    bool optimize;            // --optimize given
    uint8_t optimize_value;   // its value, 0xFF by default
    bool start_pending;       // --start given
    uint32_t start_address;   // its value
    bool quiet;               // --quiet given
};

// Scans argv[1..argc-1] into `settings` (all defaults first). "--help" or "-h" anywhere but as the value
// of an option prints the usage screen and exits with status 0, whatever else is given; no other
// word is checked then. Otherwise the first bad word ends the run
// with its usage error (converter_usage_error): "unknown argument '%s'", "extra argument '%s'",
// "missing value for --<option>", "invalid value for --<option>", "invalid value for --len.
// Must be between 1 and %d", "invalid format", "invalid optimization value. Must be in between
// 0x00 ... 0xFF". After the whole scan, a missing file name is "missing input file" or
// "missing output file". Returns only when the command line is complete and valid.
// A usage error comes after a detail line naming the first unknown option word of the command
// line when there is one, with the nearest option when one is close (option_suggestion.h); for
// that word's own "unknown argument" error the line comes only with a suggestion.
void converter_scan_arguments(const converter_program *program, int argc, char **argv,
                              converter_settings *settings);

// Prints the settings report: input file and address, output file and address, line length,
// and the optimization line.
void converter_print_settings(const converter_program *program, const converter_settings *settings);

// Prints "\nStart address record: %08Xh" when the start record is on; nothing otherwise.
void converter_print_start_address(const converter_settings *settings);

// Sets up the shared fields of a freshly initialised srec_writer or ihex_writer from the
// settings, to write the `size` bytes at `data`; the caller sets the writer's format.
inline void converter_configure_writer(hexrec_writer *writer, const converter_settings *settings,
                                       const uint8_t *data, uint32_t size) {
    writer->record_length = settings->line_length;
    writer->start_pending = settings->start_pending;
    writer->start_address = settings->start_address;
    writer->optimize = settings->optimize;
    writer->optimize_value = settings->optimize_value;
    writer->data = data;
    writer->address = settings->output_address;
    writer->remaining = size;
}
