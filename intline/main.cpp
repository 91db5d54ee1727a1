// intline: converts a stretch of a binary file into Intel HEX text (IHEX16, IHEX20, IHEX32).
// Prints its progress and errors on standard output, or on standard error when the output file
// is standard output itself, which then carries the records alone. Exits with 0 after a complete
// conversion and 1 after any error, leaving no output file behind on failure.
#include "common/program_start.h"
#include "common/progress.h"
#include "common/standard_output.h"
#include "converter/converter_args.h"
#include "converter/converter_input.h"
#include "converter/converter_output.h"
#include "converter/converter_program.h"
#include "converter/converter_stream.h"
#include "submodules/hexrec/src/ihex.h"

static const converter_program intline = {
    "INTLINE",
    "\n\nUSAGE: intline <options> <input .bin file> <output .hex file> ..."
    "\n\twhere: <options> can be"
    "\n\t\t--len <length>\t\t\t\t-\toutput line length (default 32 bytes per line)"
    "\n\t\t--format <IHEX16 | IHEX20 | IHEX32>\t-\toutput file format (default autodetect)"
    "\n\t\t--optimize [<value>]\t\t\t-\tvalue to optimize out of the HEX file (default 0xFF)"
    "\n\t\t--iaddr <address>\t\t\t-\tinput address - address in the input file where the data "
    "starts (default is 0)"
    "\n\t\t--oaddr <address>\t\t\t-\toutput address - address where data starts in the IHEX "
    "file (default is 0)"
    "\n\t\t--size <size>\t\t\t\t-\tmaximum data size to write to the IHEX file (default is "
    "entire input file)"
    "\n\t\t--start <address>\t\t\t-\tgenerate a start address record"
    "\n\t\t--quiet\t\t\t\t\t-\tshow no progress line on a terminal during long work\n\n",
    "IHEX",
    255,
    {"IHEX16", "IHEX20", "IHEX32"},
    {0x10000, 0x100000, 0x100000000},
    // IHEX16 has no start record at all: its start address is not refused here, the writer
    // reports it after the data as "invalid IHEX format".
    {0xFFFFFFFF, 0xFFFFF, 0xFFFFFFFF},
};

int main(int argc, char **argv) {
    program_start();
    converter_print_banner(&intline);
    converter_settings settings;
    converter_scan_arguments(&intline, argc, argv, &settings);
    move_report_off_output(settings.output_path);
    progress_enable(!settings.quiet);
    converter_print_settings(&intline, &settings);
    converter_print_start_address(&settings);

    converter_input input;
    converter_open_input(&settings, &input);
    int format = converter_select_format(&intline, &settings,
                                         uint64_t{settings.output_address} + input.data_size);
    converter_check_start_address(&intline, &settings, format);

    converter_output output;
    converter_open_output(&output, settings.output_path);

    ihex_writer writer;
    ihex_writer_init(&writer);
    writer.format = static_cast<ihex_format>(format);
    // The data comes block by block; the range check leaves at most 4 GiB - 1 bytes in all
    // (converter_open_input), so the writer's 32-bit address and counts hold the whole run.
    converter_configure_writer(&writer, &settings, nullptr, 0);

    char line[ihex_line_size(255)];
    converter_stream_records(&input, &output, &writer, ihex_write_line, line);
    int result;
    while ((result = ihex_write_line(&writer, line, true)) == HEXREC_OK)
        converter_write_line(&output, line);
    converter_release_input(&input);
    if (result == HEXREC_BAD_FORMAT) converter_output_fail(&output, "invalid IHEX format");
    if (result != HEXREC_END) converter_output_fail(&output, "unknown error");
    converter_write_line(&output, line);

    converter_commit_output(&output);
    printf("\nGenerated %u records / %u bytes of data\n\n", writer.records, writer.data_bytes);
    return 0;
}
