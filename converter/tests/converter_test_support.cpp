/*
 * Runs the converter programs inside a scratch folder and builds the exact text they are expected
 * to print, so that tests can compare output character by character. The text builders each return
 * one piece, and a test joins them in printing order: the settings report first, then either an
 * error or the closing summary. Two tables supply command lines, one with the error each must give
 * and one for help requests. A separate path checks the written records by meaning: objcopy turns
 * them back into bytes, and trimming the fill at both ends makes those comparable with the input.
 */
#include "converter_test_support.h"

#include <cstdio>
#include <stdexcept>

namespace converter_test {

testsupport::ProgramRun run_in(const testsupport::ScratchDir &dir, const std::string &program,
                               const std::vector<std::string> &args) {
    // The scratch folder is passed as the working directory, so tests can name files relatively,
    // as in "in.bin", and the paths the program prints stay the same from run to run.
    return testsupport::run_program(testsupport::program_path(program), args, dir.path());
}

testsupport::ProgramRun run_redirected_in(const testsupport::ScratchDir &dir,
                                          const std::string &program,
                                          const std::vector<std::string> &args,
                                          const std::string &stdout_path) {
    // In the script $0 is "sh" and $1 is the redirect target; after the shift, "$@" holds just the
    // program and its arguments. Passing them as separate words keeps blanks and quotes in them
    // away from shell parsing, and exec makes the exit status the program's own.
    std::vector<std::string> shell_args = {"-c", "target=$1; shift; exec \"$@\" > \"$target\"",
                                           "sh", stdout_path, testsupport::program_path(program)};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return testsupport::run_program("/bin/sh", shell_args, dir.path());
}

// With optimizing, `data_bytes` falls below `read`: FF FF 01 02 00 00 at two bytes a line, 0xFF
// left out, gives 6 read, 3 records and 4 data bytes. The closing record is counted too.
std::string run_summary(uint32_t read, uint32_t records, uint32_t data_bytes) {
    return "\n\nRead " + std::to_string(read) + " bytes from the input file\nGenerated " +
           std::to_string(records) + " records / " + std::to_string(data_bytes) +
           " bytes of data\n\n";
}

std::string error_text(const std::string &message) { return "\nERROR: " + message + "\n\n"; }

// Each entry holds the arguments, the error message and, for some, a detail line expected before
// it; callers append the cases that differ between programs. Several entries name no files on
// purpose: {"--len", "12x"} must report the bad value, not the missing input file.
std::vector<UsageCase> common_usage_cases() {
    const std::string bad_optimize = "invalid optimization value. Must be in between 0x00 ... 0xFF";
    return {
        {{}, "missing input file"},
        {{"in.bin"}, "missing output file"},
        {{"--len", "8", "in.bin"}, "missing output file"},
        {{"in.bin", "out", "third"}, "extra argument 'third'"},
        {{"-x", "in.bin", "out"}, "unknown argument '-x'"},
        {{"in.bin", "out", "-"}, "extra argument '-'"},  // "-" is a file name: standard output
        {{"in.bin", "out", "--"}, "unknown argument '--'"},
        {{"--LEN", "8"}, "unknown argument '--LEN'", "unknown option '--LEN': did you mean '--len'?"},
        {{"in.bin", "out", "--len"}, "missing value for --len"},
        {{"in.bin", "out", "--format"}, "missing value for --format"},
        {{"in.bin", "out", "--iaddr"}, "missing value for --iaddr"},
        {{"in.bin", "out", "--oaddr"}, "missing value for --oaddr"},
        {{"in.bin", "out", "--size"}, "missing value for --size"},
        {{"in.bin", "out", "--start"}, "missing value for --start"},
        {{"--len", "12x"}, "invalid value for --len"},
        {{"--optimize", "0x100"}, bad_optimize},
        {{"--optimize", "0x1000000FF"}, bad_optimize},
        // A value word is taken whatever it begins with.
        {{"--iaddr", "--len", "8"}, "invalid value for --iaddr"},
        {{"--oaddr", "0x1x"}, "invalid value for --oaddr"},
        {{"--size", "abc"}, "invalid value for --size"},
        {{"--start", "1.5"}, "invalid value for --start"},
        // 32-bit settings refuse what does not fit instead of cutting it.
        {{"--iaddr", "0x100000000"}, "invalid value for --iaddr"},
        {{"--oaddr", "-1"}, "invalid value for --oaddr"},
        {{"--size", "99999999999999999999999"}, "invalid value for --size"},
        {{"--start", "4294967296"}, "invalid value for --start"},
        // An empty word (an unset shell variable) is no number, not 0.
        {{"in.bin", "out", "--iaddr", ""}, "invalid value for --iaddr"},
        {{"in.bin", "out", "--oaddr", ""}, "invalid value for --oaddr"},
        {{"in.bin", "out", "--size", ""}, "invalid value for --size"},
        {{"in.bin", "out", "--start", ""}, "invalid value for --start"},
        {{"in.bin", "out", "--len", ""}, "invalid value for --len"},
        {{"in.bin", "out", "--optimize", ""}, bad_optimize},
        {{"--optimize", " ", "in.bin", "out"}, bad_optimize},
        // Negative words that strtoul would wrap around, after leading blanks too.
        {{"in.bin", "out", "--optimize", " -18446744073709551615"}, bad_optimize},
        {{"--optimize", "\t-1", "in.bin", "out"}, bad_optimize},
        {{"--start", " -18446744073709551615"}, "invalid value for --start"},
        // The first bad word decides.
        {{"--format", "x", "--len", "0"}, "invalid format"},
        // A value word is no request for help.
        {{"--iaddr", "--help", "in.bin", "out"}, "invalid value for --iaddr"},
        {{"-help", "in.bin", "out"}, "unknown argument '-help'", "unknown option '-help': did you mean '--help'?"},
    };
}

// The last entry pairs with "--iaddr --help" among the usage errors: --iaddr must have a value and
// swallows the word, while the optional value of --optimize leaves it to act as a help request.
std::vector<std::vector<std::string>> help_command_lines() {
    return {
        {"--help"},
        {"in.bin", "out", "--help"},
        // Help wins over every other word, bad ones included.
        {"--len", "0", "--help"},
        {"-x", "a", "b", "c", "--help", "--format"},
        {"--optimize", "--help"},
    };
}

std::string hex8(uint32_t value) {
    char text[16];
    // Pads to eight digits, so 0x100 becomes "00000100h".
    snprintf(text, sizeof text, "%08Xh", value);
    return text;
}

std::string report_text(const Report &report, const std::string &kind) {
    std::string text = "\nInput file: " + report.input + "\nInput address: " +
                       hex8(report.input_address) + "\n\nOutput file: " + report.output +
                       "\nOutput address: " + hex8(report.output_address) +
                       "\nOutput line length: " + std::to_string(report.line_length) +
                       " data bytes";
    // Negative means no optimizing, because 0 is itself a valid fill value.
    if (report.optimize < 0) return text + "\nOutput " + kind + " file will not be optimized";
    char value[8];
    snprintf(value, sizeof value, "%02X", report.optimize);
    return text + "\n" + value + "h will be optimized out from the output " + kind + " file";
}

// Gaps between records come back as `gap_fill`, so it must equal the byte that was optimized out.
// The binary starts at the lowest address present in the records, which keeps it small even for
// output near the top of the address space.
Bytes objcopy_binary(const std::string &format, const std::string &hex_path, uint8_t gap_fill) {
    std::string bin_path = hex_path + ".objcopy.bin";
    testsupport::ProgramRun run = testsupport::run_program(
        "/usr/bin/objcopy", {"-I", format, "-O", "binary", "--gap-fill", std::to_string(gap_fill),
                             hex_path, bin_path});
    if (run.status != 0) throw std::runtime_error("objcopy failed: " + run.err);
    Bytes bytes = testsupport::read_file(bin_path);
    // Removed so that the extra file does not stay in the folder beside the converter's output.
    std::remove(bin_path.c_str());
    return bytes;
}

// Fill left out at either end of the input has no record to mark it, so objcopy cannot restore it;
// trimming both sides evens that out. Inner fill stays: FF 01 FF 02 FF with fill FF gives 01 FF
// 02. Input made up entirely of fill gives an empty result.
Bytes trim_fill(const Bytes &bytes, uint8_t fill) {
    size_t begin = 0, end = bytes.size();
    while (begin < end && bytes[begin] == fill) begin++;
    while (end > begin && bytes[end - 1] == fill) end--;
    return Bytes(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
}

}  // namespace converter_test
