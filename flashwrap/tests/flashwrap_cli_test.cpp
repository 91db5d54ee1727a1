// End-to-end runs of flashwrap's command line: whole standard output, exit status, and an
// empty standard error, for each check of the run in its order.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using Words = std::vector<std::string>;

// The parameterised test puts this in front of each expected output, so the program has to print
// it even when a run ends in an error. A change of version or wording fails all the cases at once.
const std::string BANNER = "\n\nFLASHWRAP v1.20. Copyright (c) the fwtools developers.\n\n";

// Compared byte for byte, spacing included. The text ends with a single newline, so what follows
// brings its own blank line: the help cases append two newlines and the error helpers begin with
// two. It has to stay above CASES, because constants in one source file are initialised in the
// order they are written and CASES copies this string while it is built.
const std::string USAGE =
    "\n\nUSAGE: flashwrap [options]\n"
    "where [options] can be any of the following:\n\n"
    "\n --help                            -  Print this help screen\n"
    "\n --output <output file>            -  Specify the output file for the DFU image\n"
    "\n --magic <8 character string>      -  Specify the DFU image magic string\n"
    "\n --version <bcd>                   -  Specify the DFU image version in BCD format (ex. 0x0110 for 1.10)\n"
    "\n --key <AES key file>              -  Specify the file containing the AES key\n"
    "\n --section <input file name> <section address>  -  Specify an input section and its load address\n"
    "\n --chunks <chunk size>             -  Generate the output using DFU sections of specified size\n"
    "\n --compress                        -  Compress the output image\n"
    "\n --reproducible                    -  Make the same image for the same inputs and key\n"
    "\n --sign <Ed25519 key file>         -  Also write OUTPUT.sig, an Ed25519 signature of the output\n"
    "\n --sign-pass <env:NAME|file:PATH>  -  Specify where the signing key's passphrase is read from\n"
    "\n --quiet                           -  Show no progress line on a terminal during long work\n";

// The form for a fault tied to one option: the whole help text first, then the quoted option name.
// For "--key" and "missing value" the output ends in "ERROR: '--key' missing value" and a blank
// line.
std::string usage_error(const std::string &option, const std::string &message) {
    return USAGE + "\n\nERROR: '" + option + "' " + message + "\n\n";
}
// Carries no help text, which suits faults in a value or a file, such as a magic of 7 bytes. Cases
// that expect the help before an error of this form, as for stray words, join USAGE and this
// themselves.
std::string error(const std::string &message) { return "\n\nERROR: " + message + "\n\n"; }
// Expected only once the key has been accepted: the key file errors in CASES come without this
// report, while a section file that cannot be opened is reported after it.
std::string report(const std::string &magic, const std::string &version) {
    return "\nImage magic: " + magic + "\nImage firmware version: " + version + "\n";
}
// The settings report, then the lines of an image without sections (52 bytes; 68 compressed).
std::string packed(const std::string &magic, const std::string &version, int bytes = 52) {
    // The 52 bytes are a 20-byte header and a 32-byte descriptor. Compression adds one 16-byte
    // cipher block even when there is no data, because the empty compressed stream and its
    // checksum still take 6 bytes, which are padded to 16; hence 68.
    return report(magic, version) + "\nWARNING: the image holds no data (no section given)" +
           "\nWrote " + std::to_string(bytes) + " bytes to file 'out.dfu'\n\n";
}
// A key file of the wrong size, named with its size on the detail line.
std::string key_size_error(const std::string &name, int size) {
    // Only a size of 1 takes the singular, so the empty file reads "holds 0 bytes" and the
    // one-byte file "holds 1 byte".
    return "\n  The key file '" + name + "' holds " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
           error("the AES key file size must be 32");
}

// The options of a valid run, each replaceable or removable by a case.
Words valid(const Words &extra = {}) {
    // Each option here has exactly one value, so the names sit at even indexes, and without() and
    // with() rely on that. Options that take no value, such as --compress, belong in `extra`,
    // which goes behind the pairs.
    Words words{"--output", "out.dfu", "--magic", "ABCDEFGH", "--version", "0x0110",
                "--key", "key32.bin"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}
Words without(const std::string &option) {
    Words words = valid();
    // Steps from name to name, so a value is not mistaken for an option. After an erase the next
    // pair slides into place i and is skipped; that changes nothing, since each option occurs
    // once.
    for (size_t i = 0; i < words.size(); i += 2)
        if (words[i] == option) words.erase(words.begin() + i, words.begin() + i + 2);
    return words;
}
Words with(const std::string &option, const std::string &value) {
    Words words = valid();
    // The value is replaced in place, which keeps the order of the options. An option that valid()
    // does not hold leaves the list unchanged, and the case would then run the plain valid command
    // line.
    for (size_t i = 0; i < words.size(); i += 2)
        if (words[i] == option) words[i + 1] = value;
    return words;
}

// The name becomes part of the test's name through case_name, so two names must still differ once
// blanks and punctuation have turned into underscores; gtest refuses duplicates.
struct CliCase {
    const char *name;
    Words words;
    std::string out;  // after the banner
    int status;
};

// gtest finds this through the namespace of the type and shows the case's name in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

// Runs that pass every check and name no section write an empty image.
const std::vector<CliCase> CASES = {
    {"no arguments", {}, usage_error("--output", "missing output file"), 1},
    {"help", {"--help"}, USAGE + "\n\n", 0},
    {"help among other words", {"--version", "zz", "--help", "stray", "--magic"}, USAGE + "\n\n", 0},
    {"help twice", {"--help", "x", "--help"}, usage_error("--help", "duplicate option"), 1},

    {"missing output before missing key", {"--magic", "ABCDEFGH", "--version", "0110"},
     usage_error("--output", "missing output file"), 1},
    {"missing magic", without("--magic"), usage_error("--magic", "missing DFU image magic"), 1},
    {"missing version", without("--version"), usage_error("--version", "missing DFU image version"),
     1},
    {"missing key", without("--key"),
     usage_error("--key", "missing DFU image encryption key file"), 1},
    {"output without value", {"--output", "--magic", "ABCDEFGH"},
     usage_error("--output", "missing value"), 1},
    {"output value empty", with("--output", ""), usage_error("--output", "missing value"), 1},
    {"output value beginning with a dash", with("--output", "-o.dfu"),
     USAGE + "\n  unknown option '-o.dfu'" + error("'--output' missing value"), 1},
    {"output twice", valid({"--output", "b.dfu"}), usage_error("--output", "duplicate option"), 1},

    {"magic of 7 bytes", with("--magic", "ABCDEFG"),
     error("the magic string has to be 8 characters long"), 1},
    {"magic of 9 bytes", with("--magic", "ABCDEFGHI"),
     error("the magic string has to be 8 characters long"), 1},
    {"magic of any 8 bytes", with("--magic", "A B.!?%s"), packed("A B.!?%s", "1.10"), 0},

    {"version with 0x", valid(), packed("ABCDEFGH", "1.10"), 0},
    {"version without 0x", with("--version", "110"), packed("ABCDEFGH", "1.10"), 0},
    {"version 99.99", with("--version", "0x9999"), packed("ABCDEFGH", "99.99"), 0},
    {"version 12.34", with("--version", "1234"), packed("ABCDEFGH", "12.34"), 0},
    {"version 9.05", with("--version", "0x0905"), packed("ABCDEFGH", "9.05"), 0},
    {"version 0.00", with("--version", "0"), packed("ABCDEFGH", "0.00"), 0},
    {"version digit A", with("--version", "0x1A00"),
     usage_error("--version", "invalid DFU image version"), 1},
    {"version top digit A", with("--version", "0xA000"),
     usage_error("--version", "invalid DFU image version"), 1},
    {"version above 16 bits", with("--version", "0x10000"),
     usage_error("--version", "invalid DFU image version"), 1},
    {"version with a dot", with("--version", "1.10"),
     usage_error("--version", "invalid numeric value"), 1},
    {"version above 32 bits", with("--version", "100000110"),
     usage_error("--version", "invalid numeric value"), 1},
    {"version without value", {"--output", "o", "--magic", "ABCDEFGH", "--version"},
     usage_error("--version", "missing numeric value"), 1},

    {"sections with and without address",
     valid({"--section", "a.hex", "--section", "b.bin", "0x08000000"}),
     report("ABCDEFGH", "1.10") + error("'a.hex' No such file or directory"), 1},
    {"section without file", valid({"--section"}), usage_error("--section", "missing value"), 1},
    {"section address above 32 bits", valid({"--section", "fw.bin", "0x108000000"}),
     usage_error("--section", "invalid numeric value"), 1},
    {"section address not a number", valid({"--section", "fw.bin", "0x8000000z"}),
     usage_error("--section", "invalid numeric value"), 1},

    {"chunks not a multiple of 16", valid({"--chunks", "24"}),
     usage_error("--chunks", "chunk size must be a multiple of 16"), 1},
    {"chunks 0", valid({"--chunks", "0"}), packed("ABCDEFGH", "1.10"), 0},
    {"chunks hexadecimal", valid({"--chunks", "0x40"}), packed("ABCDEFGH", "1.10"), 0},
    {"chunks octal", valid({"--chunks", "0100"}), packed("ABCDEFGH", "1.10"), 0},
    {"chunks at the limit", valid({"--chunks", "65520"}), packed("ABCDEFGH", "1.10"), 0},
    {"chunks above the limit", valid({"--chunks", "65536"}),
     usage_error("--chunks", "chunk size must be at most 65520"), 1},
    {"chunks multiple of 16 modulo 2 to the 32", valid({"--chunks", "0x100000010"}),
     usage_error("--chunks", "invalid numeric value"), 1},
    {"compress", valid({"--compress"}), packed("ABCDEFGH", "1.10", 68), 0},
    {"compress twice", valid({"--compress", "--compress"}),
     usage_error("--compress", "duplicate option"), 1},
    {"reproducible", valid({"--reproducible", "--compress"}), packed("ABCDEFGH", "1.10", 68), 0},
    {"reproducible with a value", valid({"--reproducible", "yes"}),
     USAGE + error("invalid argument yes"), 1},
    {"reproducible twice", valid({"--reproducible", "--reproducible"}),
     usage_error("--reproducible", "duplicate option"), 1},

    {"stray word", valid({"stray"}), USAGE + error("invalid argument stray"), 1},
    {"stray word before the key file is opened", {"--output", "o", "--magic", "ABCDEFGH",
     "--version", "0110", "--key", "nokey.bin", "stray"}, USAGE + error("invalid argument stray"),
     1},
    {"empty word left over", valid({""}), USAGE + error("invalid argument "), 1},
    {"unknown option", valid({"--bogus"}), USAGE + error("invalid argument --bogus"), 1},

    {"key of 31 bytes", with("--key", "key31.bin"), key_size_error("key31.bin", 31), 1},
    {"key of 33 bytes", with("--key", "key33.bin"), key_size_error("key33.bin", 33), 1},
    {"empty key", with("--key", "key0.bin"), key_size_error("key0.bin", 0), 1},
    {"key of 1 byte", with("--key", "key1.bin"), key_size_error("key1.bin", 1), 1},
    {"missing key file", with("--key", "nokey.bin"),
     error("'nokey.bin' No such file or directory"), 1},
};

class FlashwrapCommandLine : public testing::TestWithParam<CliCase> {};

// A new folder for each case means that an out.dfu found afterwards can only come from this run.
// The relative names in the words refer to files in that folder.
TEST_P(FlashwrapCommandLine, PrintsExactlyAndExits) {
    const CliCase &c = GetParam();
    testsupport::ScratchDir dir;
    // Only key32.bin has the accepted size; the others stand just beside it or at the small end.
    // No nokey.bin is written, which the missing key file case needs.
    for (size_t size : {0, 1, 31, 32, 33})
        testsupport::write_file(dir.file("key" + std::to_string(size) + ".bin"),
                                testsupport::pseudo_random_bytes(size, size));
    const testsupport::ProgramRun run =
        testsupport::run_program(testsupport::program_path("flashwrap"), c.words, dir.path());
    // The whole output is compared, so an extra warning or a lost newline fails the case as surely
    // as a wrong message.
    EXPECT_EQ(run.out, BANNER + c.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    if (c.status != 0) {
        EXPECT_FALSE(testsupport::file_exists(dir.file("out.dfu")));
    }
}

// "missing key file" -> missing_key_file
std::string case_name(const testing::TestParamInfo<CliCase> &info) {
    std::string name;
    // gtest allows only letters, digits and underscores in a parameter's name. The cast is needed
    // because isalnum is undefined for a negative char.
    for (const char *p = info.param.name; *p != '\0'; p++)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Makes one test for each entry; the entry "help" runs as
// Cases/FlashwrapCommandLine.PrintsExactlyAndExits/help, which can be used as a filter.
INSTANTIATE_TEST_SUITE_P(Cases, FlashwrapCommandLine, testing::ValuesIn(CASES), case_name);

}  // namespace
