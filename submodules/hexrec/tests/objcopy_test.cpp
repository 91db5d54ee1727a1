// objcopy (binutils) as an independent reader and writer of Intel HEX and S-records: it must read
// the writers' output to the same bytes and start address, and the readers must accept what it
// writes. Skipped where binutils is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hex_text.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"
#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

// Full path of a program found on PATH, or "" when there is none.
std::string find_on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

class Binutils : public testing::Test {
protected:
    void SetUp() override {
        objcopy_ = find_on_path("objcopy");
        objdump_ = find_on_path("objdump");
        if (objcopy_.empty() || objdump_.empty()) GTEST_SKIP() << "binutils not installed";
    }

    void objcopy(const std::vector<std::string> &args) {
        const testsupport::ProgramRun run = testsupport::run_program(objcopy_, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }

    // objcopy's reading of a hex file as one binary from its lowest address, gaps filled with 0xFF.
    testsupport::Bytes objcopy_to_binary(const std::string &text, const char *bfd_format) {
        const std::string in = scratch_.file("in.txt"), out = scratch_.file("out.bin");
        testsupport::write_text(in, text);
        objcopy({"-I", bfd_format, "-O", "binary", "--gap-fill=0xff", in, out});
        return testsupport::read_file(out);
    }

    // The start address objdump finds in a hex file.
    std::string objdump_start(const std::string &text, const char *bfd_format) {
        const std::string in = scratch_.file("start.txt");
        testsupport::write_text(in, text);
        const testsupport::ProgramRun run =
            testsupport::run_program(objdump_, {"-f", "-b", bfd_format, in});
        const size_t at = run.out.find("start address ");
        return at == std::string::npos ? run.out : run.out.substr(at + 14, 10);
    }

    // What objcopy writes for `bytes` loaded at `address`, with extra options.
    std::string objcopy_from_binary(const testsupport::Bytes &bytes, uint32_t address,
                                    const char *bfd_format, std::vector<std::string> options) {
        const std::string in = scratch_.file("image.bin"), out = scratch_.file("image.txt");
        testsupport::write_file(in, bytes);
        char change[32];
        std::snprintf(change, sizeof change, "0x%X", address);
        std::vector<std::string> args = {"-I", "binary", "-O", bfd_format, "--change-addresses",
                                         change};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        args.push_back(out);
        objcopy(args);
        return testsupport::read_text(out);
    }

    testsupport::ScratchDir scratch_;
    std::string objcopy_, objdump_;
};

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Random bytes with fill runs at the start, inside and at the end.
testsupport::Bytes test_data(size_t size, uint64_t seed) {
    testsupport::Bytes data = testsupport::pseudo_random_bytes(size, seed);
    for (auto [from, count] : {std::pair{size_t{0}, size_t{7}}, {size / 3, size_t{200}},
                               {size - 9, size_t{9}}})
        std::fill_n(data.begin() + static_cast<long>(from), count, uint8_t{0xFF});
    return data;
}

// objcopy's binary starts at the first byte written; with fill skipped it may also stop early,
// but only where the data holds nothing but fill to its end.
void expect_same_bytes(const testsupport::Bytes &data, const testsupport::Bytes &read,
                       bool optimize) {
    size_t first = 0;
    if (optimize)
        while (first < data.size() && data[first] == 0xFF) ++first;
    const testsupport::Bytes expected(data.begin() + static_cast<long>(first), data.end());
    if (!optimize) {
        EXPECT_EQ(read, expected);
        return;
    }
    ASSERT_LE(read.size(), expected.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin()));
    for (size_t i = read.size(); i < expected.size(); ++i) ASSERT_EQ(expected[i], 0xFF);
}

struct WriterCase {
    bool srec;
    uint32_t format;
    uint32_t address;
    uint8_t record_length;
};

TEST_F(Binutils, ObjcopyReadsWhatTheWritersWrite) {
    const WriterCase cases[] = {
        // Each crosses a 64 KiB boundary (but the 16-bit ones), most of them off record alignment.
        {false, IHEX16, 0x0100, 32},   {false, IHEX20, 0xF123, 32},   {false, IHEX20, 0xEFF01, 255},
        {false, IHEX32, 0xFFF0, 16},   {false, IHEX32, 0xFFFF01, 255}, {true, S19, 0x0100, 32},
        {true, S28, 0xF123, 251},      {true, S28, 0xFEFF01, 32},     {true, S37, 0xFFFF01, 250},
        {true, S37, 0x8000F000, 1},
    };
    for (const WriterCase &c : cases) {
        for (bool optimize : {false, true}) {
            SCOPED_TRACE(testing::Message() << (c.srec ? "S" : "IHEX") << " format " << c.format
                                            << " at " << hex32(c.address) << " length "
                                            << int(c.record_length) << " optimize " << optimize);
            const testsupport::Bytes data = test_data(0x3000, c.address);
            const bool start = c.format != IHEX16;
            const uint32_t start_address = c.address + 0x31;
            std::string text;
            if (c.srec) {
                srec_writer writer;
                srec_writer_init(&writer);
                writer.format = static_cast<srec_format>(c.format);
                writer.record_length = c.record_length;
                writer.optimize = optimize;
                writer.start_pending = start;
                writer.start_address = start_address;
                writer.data = data.data();
                writer.address = c.address;
                writer.remaining = static_cast<uint32_t>(data.size());
                text = write_text(writer, srec_write_line);
            } else {
                ihex_writer writer;
                ihex_writer_init(&writer);
                writer.format = static_cast<ihex_format>(c.format);
                writer.record_length = c.record_length;
                writer.optimize = optimize;
                writer.start_pending = start;
                writer.start_address = start_address;
                writer.data = data.data();
                writer.address = c.address;
                writer.remaining = static_cast<uint32_t>(data.size());
                text = write_text(writer, ihex_write_line);
            }
            const char *bfd_format = c.srec ? "srec" : "ihex";
            expect_same_bytes(data, objcopy_to_binary(text, bfd_format), optimize);
            if (start) {
                EXPECT_EQ(objdump_start(text, bfd_format), hex32(start_address));
            }
        }
    }
}

struct ReaderCase {
    bool srec;
    uint32_t address;
    std::vector<std::string> options;
};

TEST_F(Binutils, ReadersAcceptWhatObjcopyWrites) {
    const ReaderCase cases[] = {
        {false, 0x0100, {}},
        {false, 0xFFF0, {}},  // extended segment address records
        {false, 0x8FFF0, {"--set-start", "0x12345"}},
        {false, 0x1FFFF0, {}},  // extended linear address records
        {false, 0x0800FFF0, {"--set-start", "0x131"}},
        {true, 0x0100, {}},
        {true, 0xFFF0, {}},
        {true, 0xFEFFF0, {"--set-start", "0x3456"}},
        {true, 0x0800FFF0, {}},
        {true, 0x0100, {"--srec-forceS3", "--srec-len", "64"}},
    };
    for (const ReaderCase &c : cases) {
        const char *bfd_format = c.srec ? "srec" : "ihex";
        SCOPED_TRACE(testing::Message() << bfd_format << " at " << hex32(c.address));
        const testsupport::Bytes data = testsupport::pseudo_random_bytes(0x3000, c.address);
        std::string text = objcopy_from_binary(data, c.address, bfd_format, c.options);
        ReadImage image;
        if (c.srec) {
            // The S-record reader rejects header records by design.
            ASSERT_EQ(text.substr(0, 2), "S0");
            text.erase(0, text.find('\n') + 1);
            image = read_srec(text);
            EXPECT_EQ(image.result, HEXREC_OK);
        } else {
            image = read_ihex(text);
            EXPECT_EQ(image.result, HEXREC_END);
        }
        EXPECT_FALSE(image.duplicate_address);
        ASSERT_EQ(image.bytes.size(), data.size());
        EXPECT_EQ(image.bytes.begin()->first, c.address);
        size_t i = 0;
        for (const auto &[address, byte] : image.bytes) {
            ASSERT_EQ(address, c.address + i);
            ASSERT_EQ(byte, data[i]);
            ++i;
        }
        // objcopy moves the start address along with the data, and writes one even when none
        // was set.
        const uint32_t set_start =
            c.options.size() == 2 ? static_cast<uint32_t>(std::stoul(c.options[1], nullptr, 16))
                                  : 0;
        EXPECT_TRUE(image.start_found);
        EXPECT_EQ(image.start_address, set_start + c.address);
    }
}

}  // namespace
