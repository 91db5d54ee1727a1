// flashcheck as an inspector, end to end on files made by the suite's own programs and by
// objcopy: which of several keys opens an input, what shows without a key, Intel HEX and
// S-record inputs, the output format table and the JSON report read field by field.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_mirror.h"
#include "reference_images.h"
#include "testsupport/file_bytes.h"
#include "testsupport/intel_hex_record.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

using reference::Bytes;
using testsupport::ProgramRun;

namespace {

bool ends_with(const std::string &text, const std::string &tail) {
    // The size is tested first: without it the subtraction could wrap round and compare would
    // throw std::out_of_range.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The key check value by OpenSSL: the first 3 bytes of AES-256 of a zero block, as hex digits.
std::string check_value(const uint8_t key[32]) {
    unsigned char block[32] = {}, out[48];
    int length = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One full block goes in, so this call alone puts out all 16 bytes and no final call is
    // needed. The buffer is larger than that because an update may in general write up to a block
    // more than it is given.
    EVP_EncryptUpdate(ctx, out, &length, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    // Six hex digits and the terminating zero.
    char text[7];
    std::snprintf(text, sizeof text, "%02X%02X%02X", out[0], out[1], out[2]);
    return text;
}

using testsupport::intel_hex_record;

class FlashcheckInspect : public ::testing::Test {
protected:
    // The files that each test starts from. prod.key is the key the image and the sealed file are
    // made with; dev.key and spare.key are well-formed but wrong, so a test can put the right key
    // at any place among them.
    void SetUp() override {
        testsupport::write_file(dir.file("dev.key"), Bytes(reference::OTHER_KEY, reference::OTHER_KEY + 32));
        testsupport::write_file(dir.file("prod.key"), Bytes(reference::KEY, reference::KEY + 32));
        // Seed 7 is used again where the check value of this key is expected; the two must stay
        // the same.
        testsupport::write_file(dir.file("spare.key"), testsupport::pseudo_random_bytes(32, 7));
        // 300 is deliberately no multiple of 16: an image pads it to 304 bytes, and a sealed file
        // has to record the true size. Both show up in the figures below.
        firmware = testsupport::pseudo_random_bytes(300, 1);
        testsupport::write_file(dir.file("firmware.bin"), firmware);
    }

    // Runs of flashcheck go through run_flashcheck, the other programs straight to run_program.
    // Tests that pass --json themselves call run_program for flashcheck too.
    ProgramRun run(const std::string &program, const std::vector<std::string> &args) {
        if (program == "flashcheck") return run_flashcheck(args, dir.path());
        return testsupport::run_program(testsupport::program_path(program), args, dir.path());
    }

    // A DFU image and a sealed file of the firmware under prod.key, by flashwrap and sealfile.
    void make_image_and_sealed_file() {
        // The magic takes up all eight characters of its field, and 0x0120 is the version that
        // reports show as 1.20.
        ProgramRun made = run("flashwrap", {"--output", "fw.dfu", "--magic", "RELEASE1", "--version",
                                            "0x0120", "--key", "prod.key", "--section",
                                            "firmware.bin", "0x08000000"});
        ASSERT_EQ(made.status, 0) << made.out;
        made = run("sealfile", {"--input", "firmware.bin", "--output", "fw.sealed", "--key", "prod.key"});
        ASSERT_EQ(made.status, 0) << made.out;
    }

    // Turns a hex or S-record file into a flat binary, beginning at its lowest address. The
    // default gap byte FFh is also what flashcheck puts into gaps when --fill is not given, so the
    // two results can be compared directly. Each call overwrites objcopy.bin, whose content is
    // returned before that can matter.
    Bytes objcopy_binary(const std::string &name, const char *format, const char *gap_fill = "0xFF") {
        const ProgramRun run = testsupport::run_program(
            "/usr/bin/objcopy", {"-I", format, "-O", "binary", "--gap-fill", gap_fill, name, "objcopy.bin"},
            dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return testsupport::read_file(dir.file("objcopy.bin"));
    }

    testsupport::ScratchDir dir;
    Bytes firmware;
};

}  // namespace

TEST_F(FlashcheckInspect, TriesEachKeyAndNamesTheOneThatOpens) {
    make_image_and_sealed_file();
    const std::string prod = check_value(reference::KEY), dev = check_value(reference::OTHER_KEY);
    for (const char *input : {"fw.dfu", "fw.sealed"}) {
        SCOPED_TRACE(input);
        // The right key comes second, so a wrong key before it must not end the run. The number in
        // "key 2 of 2" is the place on the command line.
        ProgramRun checked = run("flashcheck", {"--input", input, "--key", "dev.key", "--key", "prod.key"});
        EXPECT_EQ(checked.status, 0) << checked.out;
        EXPECT_TRUE(contains(checked.out, "\nKey file: 'prod.key', key check value " + prod + " (key 2 of 2)"))
            << checked.out;
        // With the order reversed the first key opens the input, and the same file must now be
        // reported as key 1.
        checked = run("flashcheck", {"--input", input, "--key", "prod.key", "--key", "dev.key"});
        EXPECT_EQ(checked.status, 0) << checked.out;
        EXPECT_TRUE(contains(checked.out, "\nKey file: 'prod.key', key check value " + prod + " (key 1 of 2)"))
            << checked.out;

        // Neither key fits. The report then lists each one tried, in the order given, before the
        // error, and ends with status 1.
        checked = run("flashcheck", {"--input", input, "--key", "dev.key", "--key", "spare.key", "--output", "out.bin"});
        EXPECT_EQ(checked.status, 1);
        // One side is made a std::string so that the text is compared; two plain char pointers
        // would compare as addresses.
        const std::string error = input == std::string("fw.dfu") ? "wrong key or corrupted image"
                                                                 : "wrong key or corrupted file";
        EXPECT_TRUE(ends_with(checked.out, "\nKey tried: 'dev.key', key check value " + dev +
                                               "\nKey tried: 'spare.key', key check value " +
                                               check_value(testsupport::pseudo_random_bytes(32, 7).data()) +
                                               "\n\nERROR: " + error + "\n\n"))
            << checked.out;
        // The output was asked for, but nothing may be written from an input that did not open.
        EXPECT_FALSE(testsupport::file_exists(dir.file("out.bin")));
    }
}

// Without a key: what the clear bytes show, and a last line and status 3 that are not a pass.
TEST_F(FlashcheckInspect, ShowsWhatIsInTheClearWithoutAKey) {
    make_image_and_sealed_file();
    ProgramRun checked = run("flashcheck", {"--input", "fw.dfu"});
    // Status 3 sets this result apart from a pass, 0, from a failed check, 1, and from a usage
    // error, 2, so a script cannot take it for success.
    EXPECT_EQ(checked.status, 3);
    const Bytes image = testsupport::read_file(dir.file("fw.dfu"));
    char crc[16];
    // The CRC is the first field of the file, stored low byte first, so the bytes are printed in
    // reverse: 78 56 34 12 reads 12345678h.
    std::snprintf(crc, sizeof crc, "%02X%02X%02X%02Xh", image[3], image[2], image[1], image[0]);
    EXPECT_TRUE(ends_with(checked.out,
                          "\nInput file: 'fw.dfu', " + std::to_string(image.size()) + " bytes"
                          "\nInput type: DFU image (recognised)\n"
                          "\nImage magic: RELEASE1"
                          "\nImage firmware version: 1.20"
                          "\nImage size: " + std::to_string(image.size() - 20) + " bytes after the header"
                          "\nKey: none, only what is in the clear is checked"
                          "\nImage CRC: " + crc + " ok"
                          "\nNot checked without a key: the descriptor (header CRC, flags), the chunk "
                          "table and the chunk CRCs"
                          "\n\nHeader passed; contents not checked (no key)\n\n"))
        << checked.out;

    // 300 bytes: with the size field 304 bytes of plaintext, which 285 to 300 bytes all give.
    const Bytes sealed = testsupport::read_file(dir.file("fw.sealed"));
    std::string iv;
    // The IV is the first 16 bytes of a sealed file and not encrypted, which is why it can be
    // shown without a key.
    for (size_t i = 0; i < 16; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", sealed[i]);
        iv += pair;
    }
    checked = run("flashcheck", {"--input", "fw.sealed"});
    EXPECT_EQ(checked.status, 3);
    // Size field and content are padded to 16 bytes together. The field takes 4, so 284 bytes
    // would fill 288 exactly, while 285 to 300 all end at 304. The length of the file cannot
    // narrow it down further.
    EXPECT_TRUE(ends_with(checked.out, "\nInput type: sealed file (recognised)\n"
                                       "\nKey: none, only what is in the clear is checked"
                                       "\nAES IV: " + iv +
                                       "\nPlaintext size: 285 to 300 bytes (the exact size is encrypted)\n"
                                       "\nNot checked without a key: the SHA-256 digest, the size field and the fill"
                                       "\n\nSize and IV read; contents not checked (no key)\n\n"))
        << checked.out;

    // The clear part is still checked.
    Bytes damaged = image;
    // Byte 30 is in the encrypted descriptor, which starts at 20. The image CRC covers the bytes
    // as they are encrypted, so the damage shows without a key.
    damaged[30] ^= 1;
    testsupport::write_file(dir.file("damaged.dfu"), damaged);
    checked = run("flashcheck", {"--input", "damaged.dfu", "--type", "dfu"});
    // A check that fails gives 1 even without a key; 3 is kept for runs in which all that could be
    // checked was good.
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(contains(checked.out, "\n\nERROR: image CRC mismatch")) << checked.out;
}

// Files by objcopy, intline, motoline and by hand: their records, ranges, start address and
// overlaps, against figures worked out here.
TEST_F(FlashcheckInspect, ReadsIntelHexAndSRecordFiles) {
    // The system's objcopy has a fixed path, the suite's programs go through run. The lambda
    // returns nothing, as ASSERT requires.
    auto made = [&](const std::string &program, std::vector<std::string> args) {
        const ProgramRun r = program == "objcopy"
                                 ? testsupport::run_program("/usr/bin/objcopy", args, dir.path())
                                 : run(program, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    };
    // At this address the formats need their 32-bit forms: an extended linear address record in
    // Intel HEX, S3 and S7 in S-records. Objcopy puts 16 bytes into a record, so 300 bytes take
    // 19.
    made("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000", "firmware.bin", "objcopy.hex"});
    made("objcopy", {"-I", "binary", "-O", "srec", "--change-addresses", "0x08000000", "firmware.bin", "objcopy.srec"});
    // These two put 32 bytes into a record, so 300 bytes take 10. 20000h is past 16 bits and needs
    // a segment address record, while 1000h to 112Bh fits S1 records.
    made("intline", {"--oaddr", "0x20000", "--start", "0x20010", "firmware.bin", "intline.hex"});
    made("motoline", {"--oaddr", "0x1000", "--start", "0x1004", "firmware.bin", "motoline.s19"});
    // Two ranges, the second written twice with a different byte in the middle.
    testsupport::write_text(dir.file("hand.hex"),
                            intel_hex_record(0, 0x100, Bytes(16, 0xAA)) + intel_hex_record(0, 0x200, {1, 2, 3, 4}) +
                                intel_hex_record(0, 0x202, {9, 4}) + intel_hex_record(1, 0, {}));
    const struct {
        const char *file;
        const char *type;
        std::string records;
        std::string ranges;  // then the start address line
        std::string warnings;
    } cases[] = {
        {"objcopy.hex", "Intel HEX file",
         "19 data (00), 1 end of file (01), 1 extended linear address (04), 1 start linear address (05)",
         "\nStart address: 08000000h\nData bytes: 300 in data records\n"
         "\nRange at 08000000h to 0800012Bh, 300 bytes\nTotal: 1 range, 300 bytes\n", ""},
        {"objcopy.srec", "S-record file", "1 header (S0), 19 data (S3), 1 termination (S7)",
         "\nStart address: 08000000h\nData bytes: 300 in data records\n"
         "\nRange at 08000000h to 0800012Bh, 300 bytes\nTotal: 1 range, 300 bytes\n", ""},
        {"intline.hex", "Intel HEX file",
         "10 data (00), 1 end of file (01), 1 extended segment address (02), 1 start segment address (03)",
         "\nStart address: 00020010h\nData bytes: 300 in data records\n"
         "\nRange at 00020000h to 0002012Bh, 300 bytes\nTotal: 1 range, 300 bytes\n", ""},
        {"motoline.s19", "S-record file", "10 data (S1), 1 record count (S5), 1 termination (S9)",
         "\nStart address: 00001004h\nData bytes: 300 in data records\n"
         "\nRange at 00001000h to 0000112Bh, 300 bytes\nTotal: 1 range, 300 bytes\n", ""},
        {"hand.hex", "Intel HEX file", "3 data (00), 1 end of file (01)",
         "\nStart address: none\nData bytes: 22 in data records\n"
         "\nRange at 00000100h to 0000010Fh, 16 bytes\nRange at 00000200h to 00000203h, 4 bytes"
         "\nTotal: 2 ranges, 20 bytes\n",
         "\nWARNING: records write different values at 00000202h to 00000202h (1 byte); the later "
         "record's bytes are loaded\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramRun checked = run("flashcheck", {"--input", c.file});
        // A warning does not change the verdict: hand.hex passes with status 0 like the others.
        EXPECT_EQ(checked.status, 0);
        // Comparing from the input type to the very end also proves that the four files without an
        // expected warning print none.
        EXPECT_TRUE(ends_with(checked.out, std::string("\nInput type: ") + c.type + " (recognised)\n" +
                                               "\nRecords: " + c.records + c.ranges + c.warnings +
                                               "\nCheck passed\n\n"))
            << checked.out;
    }

    // The content compares with sections as an image's does.
    ProgramRun compared = run("flashcheck", {"--input", "objcopy.srec", "--compare", "--section",
                                             "firmware.bin", "0x08000000"});
    EXPECT_EQ(compared.status, 0) << compared.out;
    EXPECT_TRUE(contains(compared.out, "\nComparing with the sections\nContent matches\n")) << compared.out;
    // The same bytes placed one address higher must not match, which shows that the comparison
    // goes by address and not only by content.
    compared = run("flashcheck", {"--input", "objcopy.srec", "--compare", "--section", "firmware.bin", "0x08000001"});
    EXPECT_EQ(compared.status, 1) << compared.out;
}

TEST_F(FlashcheckInspect, NamesTheLineOfABadRecord) {
    std::string crlf = intel_hex_record(0, 0, {1});
    crlf.insert(crlf.size() - 1, "\r");
    std::string bad_checksum = intel_hex_record(0, 0x10, {1, 2, 3});
    // The last character but the newline is the checksum's low digit. The bytes sum to 19h, so the
    // checksum is E7 and becomes E6, still a hex digit. With other data a digit A would turn into
    // '@' and give a different error, so check this when changing the bytes.
    bad_checksum[bad_checksum.size() - 2] ^= 1;
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> more;
        std::string error;
    } cases[] = {
        {"bad.hex", crlf + crlf + bad_checksum, {}, "line 3: checksum mismatch"},
        {"bad.hex", intel_hex_record(0, 0, {1}) + intel_hex_record(7, 0, {}), {}, "line 2: unsupported record type 07"},
        {"bad.srec", "S00600004844521B\nS1040000FFFC\nS10400", {}, "line 3: line too short"},
        {"bad.srec", "S1040000FFFC\nS1040000FFFB\n", {}, "line 2: checksum mismatch"},
        {"long.hex", ":" + std::string(2000, '0') + "\n", {}, "line 1: line too long"},
        {"text.hex", "hello\n", {"--type", "ihex"}, "line 1: line does not begin with ':'"},
        {"top.srec", "S5030000FC\nS307FFFFFFFF0102F9\n", {}, "line 2: data past address FFFFFFFFh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        // Several cases share a file name; each writes its text anew before the run.
        testsupport::write_text(dir.file(c.name), c.text);
        // An output is asked for in each case so that the last line of the loop can show that a
        // bad input leaves none behind.
        std::vector<std::string> args = {"--input", c.name, "--output", "out.bin"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ProgramRun checked = run("flashcheck", args);
        EXPECT_EQ(checked.status, 1);
        EXPECT_TRUE(ends_with(checked.out, "\n\nERROR: " + c.error + "\n\n")) << checked.out;
        EXPECT_FALSE(testsupport::file_exists(dir.file("out.bin")));
    }
}

// Each extension of the table, read back by objcopy; the S-record width from the extension or
// the smallest that holds the content (here 24 bits).
TEST_F(FlashcheckInspect, PicksTheOutputFormatByExtension) {
    // Sixteen bytes at 1000h, then a type 04 record that sets the upper half of the address to
    // 0002h, so the eight bytes at offset 0 land at 20000h. The highest address is 20007h.
    testsupport::write_text(dir.file("in.hex"), intel_hex_record(0, 0x1000, Bytes(16, 0x11)) +
                                                    intel_hex_record(4, 0, {0x00, 0x02}) +
                                                    intel_hex_record(0, 0x0000, Bytes(8, 0x22)) +
                                                    intel_hex_record(1, 0, {}));
    // The expected raw binary: it starts at the lowest address, 1000h, not at 0, and is 1F008h
    // bytes long, with the gap between the two ranges filled with FFh.
    Bytes flat(0x20008 - 0x1000, 0xFF);
    std::fill(flat.begin(), flat.begin() + 16, 0x11);
    std::fill(flat.end() - 8, flat.end(), 0x22);
    // OUT.IHX shows that the case of the extension does not matter. The last two rows show that
    // --format decides over the extension: out.hex becomes a raw binary. 20007h needs 24 bits,
    // hence S2 records, but .s37 demands S3 even so.
    const struct {
        std::vector<std::string> output;
        const char *objcopy_format;  // null: a raw binary
        char record;                 // the first line's record type, for S-records
    } cases[] = {
        {{"out.hex"}, "ihex", 0},      {{"out.ihex"}, "ihex", 0},     {{"OUT.IHX"}, "ihex", 0},
        {{"out.srec"}, "srec", '2'},   {{"out.mot"}, "srec", '2'},    {{"out.s"}, "srec", '2'},
        {{"out.s28"}, "srec", '2'},    {{"out.s37"}, "srec", '3'},    {{"out.bin"}, nullptr, 0},
        {{"out.txt", "--format", "srec"}, "srec", '2'},
        {{"out.hex", "--format", "bin"}, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output[0]);
        std::vector<std::string> args = {"--input", "in.hex", "--output"};
        args.insert(args.end(), c.output.begin(), c.output.end());
        const ProgramRun checked = run("flashcheck", args);
        ASSERT_EQ(checked.status, 0) << checked.out;
        const std::string &name = c.output[0];
        // Hex and S-record files are read back by objcopy, so a mistake that flashcheck made alike
        // in writing and reading would still be found.
        const Bytes written = c.objcopy_format ? objcopy_binary(name, c.objcopy_format)
                                               : testsupport::read_file(dir.file(name));
        EXPECT_EQ(written, flat);
        if (c.record) {
            // Character 1 is the digit after the S. Expecting 2 or 3 there also means that the
            // file starts with a data record and not with an S0 header.
            EXPECT_EQ(testsupport::read_text(dir.file(name))[1], c.record);
        }
    }

    ProgramRun checked = run("flashcheck", {"--input", "in.hex", "--output", "out.bin", "--fill", "0"});
    ASSERT_EQ(checked.status, 0) << checked.out;
    Bytes zero_gaps = flat;
    // Only the bytes between the two ranges change; the first 16 and the last 8 are content, which
    // --fill must not touch.
    std::fill(zero_gaps.begin() + 16, zero_gaps.end() - 8, 0);
    EXPECT_EQ(testsupport::read_file(dir.file("out.bin")), zero_gaps);

    // S19 records have 16-bit addresses, up to FFFFh. Content that does not fit is refused with
    // status 2 and no file, where a shortened address would put bytes in the wrong place.
    checked = run("flashcheck", {"--input", "in.hex", "--output", "out.s19"});
    EXPECT_EQ(checked.status, 2);
    EXPECT_TRUE(ends_with(checked.out, "\n\nERROR: the highest address 00020007h is past the addresses "
                                       "of S19 records; write .srec instead\n\n"))
        << checked.out;
    EXPECT_FALSE(testsupport::file_exists(dir.file("out.s19")));
    checked = run("flashcheck", {"--input", "in.hex", "--output", "out.elf"});
    EXPECT_EQ(checked.status, 2);
    EXPECT_TRUE(contains(checked.out, "ERROR: '--output' unknown output file extension; use one of ")) << checked.out;
}

TEST_F(FlashcheckInspect, JsonReportCarriesEveryField) {
    make_image_and_sealed_file();
    // Adds --json, parses what is printed and checks in each report that its status field equals
    // the exit status. Standard output must hold the report and nothing else for this to parse.
    auto json_of = [&](std::vector<std::string> args) {
        args.push_back("--json");
        const ProgramRun r = testsupport::run_program(testsupport::program_path("flashcheck"), args, dir.path());
        // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
        // line reports together with the output.
        nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << r.out;
        EXPECT_EQ(report.value("status", -1), r.status);
        return report;
    };
    nlohmann::json report = json_of({"--input", "fw.dfu", "--key", "dev.key", "--key", "prod.key",
                                     "--compare", "--section", "firmware.bin", "0x08000000"});
    // Header 20, descriptor 32, chunk header 16, and the 300 bytes of firmware padded to 304: 372
    // bytes.
    EXPECT_EQ(report["input"], (nlohmann::json{{"file", "fw.dfu"}, {"size", 20 + 32 + 16 + 304}}));
    EXPECT_EQ(report["type"], "dfu");
    EXPECT_EQ(report["type_recognised"], true);
    EXPECT_EQ(report["key"], (nlohmann::json{{"file", "prod.key"}, {"check_value", check_value(reference::KEY)}}));
    EXPECT_EQ(report["keys_tried"].size(), 2u);
    // The list keeps the keys in command-line order, so the first is dev.key, which does not open
    // the image.
    EXPECT_EQ(report["keys_tried"][0]["opens"], false);
    EXPECT_EQ(report["header"]["magic"], "RELEASE1");
    EXPECT_EQ(report["header"]["version"], "1.20");
    EXPECT_EQ(report["descriptor"]["compressed"], false);
    ASSERT_EQ(report["chunks"].size(), 1u);
    EXPECT_EQ(report["chunks"][0]["address"], 0x08000000);
    EXPECT_EQ(report["chunks"][0]["length"], 304);
    EXPECT_EQ(report["chunks"][0]["crc_ok"], true);
    // The end is the last address in the range, not the one after it: 08000000h plus 130h, less 1.
    // The four bytes of padding count as content here.
    EXPECT_EQ(report["ranges"], (nlohmann::json::array({{{"start", 0x08000000}, {"end", 0x0800012F}, {"size", 304}}})));
    for (const auto &check : report["checks"]) EXPECT_EQ(check["result"], "passed") << check;
    EXPECT_EQ(report["checks"].size(), 5u);
    // The section has 300 bytes and the chunk 304; the padding at the end is not held to be a
    // difference.
    EXPECT_EQ(report["comparison"]["matches"], true);
    EXPECT_EQ(report["warnings"], nlohmann::json::array());
    EXPECT_EQ(report["verdict"], "passed");
    EXPECT_EQ(report["status"], 0);

    // A failed check: which one, its error, the verdict.
    report = json_of({"--input", "fw.sealed", "--key", "dev.key"});
    // The failed check is the last in the list, and the same error text appears again at the top
    // level.
    EXPECT_EQ(report["checks"].back(), (nlohmann::json{{"check", "SHA-256"}, {"result", "failed"},
                                                       {"error", "wrong key or corrupted file"}}));
    EXPECT_EQ(report["error"], "wrong key or corrupted file");
    EXPECT_EQ(report["verdict"], "failed");
    EXPECT_EQ(report["status"], 1);

    // A command-line error: its text and status 2, with no usage screen around it.
    report = json_of({"--input", "fw.dfu", "--key", "prod.key", "--output", "/dev/stdout"});
    EXPECT_EQ(report["error"], "'--output' standard output carries the JSON report");
    EXPECT_EQ(report["verdict"], "not checked");
    EXPECT_EQ(report["status"], 2);

    // Without a key, and a hex file with its warnings.
    report = json_of({"--input", "fw.dfu"});
    EXPECT_EQ(report["verdict"], "not checked");
    EXPECT_EQ(report["status"], 3);
    // A check that could not be made stays in the list with that result, so a reader of the report
    // can tell it from one that does not exist.
    EXPECT_EQ(report["checks"][1], (nlohmann::json{{"check", "descriptor"}, {"result", "not checked"}}));
    // A data record and a start address record of type 05, but no end-of-file record. That gives a
    // warning, while the status stays 0.
    testsupport::write_text(dir.file("cut.hex"), intel_hex_record(0, 0x10, {1, 2}) + intel_hex_record(5, 0, {0, 0, 0, 0x11}));
    report = json_of({"--input", "cut.hex"});
    EXPECT_EQ(report["type"], "ihex");
    EXPECT_EQ(report["start_address"], 0x11);
    EXPECT_EQ(report["data_bytes"], 2);
    EXPECT_EQ(report["records"][0], (nlohmann::json{{"type", "00"}, {"name", "data"}, {"count", 1}}));
    EXPECT_EQ(report["warnings"], nlohmann::json::array({"no end-of-file record: the file may be cut short"}));
    EXPECT_EQ(report["status"], 0);
}

// The JSON report is built from what the checks found, never read back out of the text: a file
// name holding a line of its own that looks like a warning stays a name, and a warning line
// right before an error is no detail of that error.
TEST_F(FlashcheckInspect, JsonKeepsFileNamesWhole) {
    // Newlines are allowed in file names here. Each name contains a line that looks just like one
    // of the program's own warnings.
    const std::string input = "fw\nWARNING: injected.hex", section = "part\nWARNING: also.hex";
    testsupport::write_text(dir.file(input), intel_hex_record(0, 0x10, {1, 2}) + intel_hex_record(1, 0, {}));
    // Leaving out the end-of-file record causes one real warning about the section, next to the
    // two false ones in the names.
    testsupport::write_text(dir.file(section), intel_hex_record(0, 0x10, {1, 2}));  // no end of file
    const std::vector<std::string> args = {"--input", input, "--compare", "--section", section};
    const ProgramRun text = run("flashcheck", args);
    EXPECT_EQ(text.status, 0) << text.out;
    // The text report escapes the newline; the JSON report keeps the name whole.
    EXPECT_TRUE(contains(text.out, "\nInput file: 'fw\\nWARNING: injected.hex', ")) << text.out;

    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    ProgramRun json = testsupport::run_program(testsupport::program_path("flashcheck"), json_args, dir.path());
    nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_EQ(report["input"]["file"], input);
    // Exactly one entry: the real warning, with the newline still inside the file name. A report
    // that was cut out of text lines would show more entries or broken names.
    EXPECT_EQ(report["warnings"], nlohmann::json::array({"End-of-file record not detected in '" + section + "'"}));
    EXPECT_EQ(report["verdict"], "passed");

    // Goes in before the final --json and adds a second section that does not exist. The first
    // section still gives its warning, so a warning now comes right before the error.
    json_args.insert(json_args.end() - 1, {"--section", "missing.bin", "0x100"});
    json = testsupport::run_program(testsupport::program_path("flashcheck"), json_args, dir.path());
    report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_EQ(report["error"], "'missing.bin' No such file or directory");
    // The warning belongs to the other section, so it must not be attached to this error as its
    // detail.
    EXPECT_FALSE(report.contains("error_detail")) << json.out;
    EXPECT_EQ(report["status"], 2);
}
