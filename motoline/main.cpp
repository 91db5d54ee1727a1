// motoline: converts a stretch of a binary file into Motorola S-record text (S19, S28, S37).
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
#include "submodules/hexrec/src/srec.h"

static const converter_program motoline = {
    "MOTOLINE",
    "\n\nUSAGE: motoline <options> <input .bin file> <output .srec file> ..."
    "\n\twhere: <options> can be"
    "\n\t\t--len <length>\t\t\t-\toutput line length (default 32 bytes per line)"
    "\n\t\t--format <S19 | S28 | S37>\t-\toutput file format (default autodetect)"
    "\n\t\t--optimize [<value>]\t\t-\tvalue to optimize out of the SREC file (default 0xFF)"
    "\n\t\t--iaddr <address>\t\t-\tinput address - address in the input file where the data "
    "starts (default is 0)"
    "\n\t\t--oaddr <address>\t\t-\toutput address - address where data starts in the SREC file "
    "(default is 0)"
    "\n\t\t--size <size>\t\t\t-\tmaximum data size to write to the SREC file (default is entire "
    "input file)"
    "\n\t\t--start <address>\t\t-\tgenerate a start address record"
    "\n\t\t--quiet\t\t\t\t-\tshow no progress line on a terminal during long work\n\n",
    "SREC",
    250,
    {"S19", "S28", "S37"},
    {0x10000, 0x1000000, 0x100000000},
    {0xFFFF, 0xFFFFFF, 0xFFFFFFFF},
};

int main(int argc, char **argv) {
    program_start();
    converter_print_banner(&motoline);
    converter_settings settings;
    converter_scan_arguments(&motoline, argc, argv, &settings);
    move_report_off_output(settings.output_path);
    progress_enable(!settings.quiet);
    converter_print_settings(&motoline, &settings);

    converter_input input;
    converter_open_input(&settings, &input);
    int format = converter_select_format(&motoline, &settings,
                                         uint64_t{settings.output_address} + input.data_size);
    converter_check_start_address(&motoline, &settings, format);
    converter_print_start_address(&settings);

    converter_output output;
    converter_open_output(&output, settings.output_path);

    srec_writer writer;
    srec_writer_init(&writer);
    writer.format = static_cast<srec_format>(format);
    // The data comes block by block; the range check leaves at most 4 GiB - 1 bytes in all
    // (converter_open_input), so the writer's 32-bit address and counts hold the whole run.
    converter_configure_writer(&writer, &settings, nullptr, 0);

    char line[srec_line_size(250)];
    converter_stream_records(&input, &output, &writer, srec_write_line, line);
    int result;
    do {
        result = srec_write_line(&writer, line, true);
        converter_write_line(&output, line);
    } while (result == HEXREC_OK);
    converter_release_input(&input);

    converter_commit_output(&output);
    printf("\nGenerated %u records / %u bytes of data\n\n", writer.records, writer.data_bytes);
    return 0;
}
