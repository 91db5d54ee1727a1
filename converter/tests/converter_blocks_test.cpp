// The converters read their input one block at a time; their records must be exactly those of
// the writer over the whole input at once, wherever a record or a skipped fill run meets a
// block's end. The oracle is that one-shot writer call sequence, run here over the whole input.
#include "converter/converter_args.h"
#include "converter/converter_input.h"
#include "converter/converter_output.h"
#include "converter/converter_stream.h"
#include "converter_test_support.h"
#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

namespace converter_test {
namespace {

// The lines of one writer over all of `data` at once, closing records included.
template <typename Writer>
std::string one_shot_text(Writer writer, const Bytes &data, int (*write_line)(Writer *, char *, bool)) {
    writer.data = data.data();
    writer.remaining = uint32_t(data.size());
    std::string text;
    char line[600];
    int result;
    do {
        result = write_line(&writer, line, true);
        text += line;
    } while (result == HEXREC_OK);
    return text;
}

// The lines of the same writer as a converter run writes them: the file at `input_path` read
// in blocks of `block_size` bytes, the lines written to `output_path`.
template <typename Writer>
std::string streamed_text(Writer writer, const std::string &input_path, const std::string &output_path,
                          size_t block_size, int (*write_line)(Writer *, char *, bool)) {
    converter_settings settings{};
    settings.input_path = input_path.c_str();
    settings.output_path = output_path.c_str();
    settings.size_limit = CONVERTER_WHOLE_FILE;
    converter_input input;
    converter_open_input(&settings, &input);
    input.block_size = block_size;
    auto output = std::make_unique<converter_output>();
    converter_open_output(output.get(), output_path.c_str());
    char line[600];
    converter_stream_records(&input, output.get(), &writer, write_line, line);
    int result;
    do {
        result = write_line(&writer, line, true);
        converter_write_line(output.get(), line);
    } while (result == HEXREC_OK);
    converter_release_input(&input);
    converter_commit_output(output.get());
    return read_text(output_path);
}

// Empty when the two texts are equal; else the first line where they differ, in both. (Outputs
// of megabytes are too long for a whole-text diff.)
std::string first_difference(const std::string &got, const std::string &expected) {
    if (got == expected) return "";
    const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const size_t line_start = got.rfind('\n', size_t(g - got.begin())) + 1;  // npos + 1 is 0
    const auto line_at = [&](const std::string &text) {
        return text.substr(line_start, text.find('\n', line_start) - line_start);
    };
    return "line " + std::to_string(std::count(got.begin(), got.begin() + long(line_start), '\n') + 1) +
           ": got '" + line_at(got) + "', expected '" + line_at(expected) + "'";
}

// A writer as a converter configures it; the start record, when on, carries `address`.
template <typename Writer>
Writer configured(void (*init)(Writer *), decltype(Writer::format) format, uint8_t record_length,
                  bool optimize, uint8_t fill, uint32_t address, bool start = true) {
    Writer writer;
    init(&writer);
    writer.format = format;
    writer.record_length = record_length;
    writer.optimize = optimize;
    writer.optimize_value = fill;
    writer.address = address;
    writer.start_pending = start;
    writer.start_address = address;
    return writer;
}

// Random bytes with runs of 0xFF and 0x00 from 1 byte to more than a small block, so that runs
// and records end at many offsets of each block size below.
Bytes input_with_runs() {
    Bytes data = testsupport::pseudo_random_bytes(9000, 5);
    size_t at = 100;
    for (size_t length : {1, 3, 31, 40, 255, 256, 300, 700, 2, 90}) {
        std::fill(data.begin() + long(at), data.begin() + long(at + length), 0xFF);
        std::fill(data.begin() + long(at + length + 7), data.begin() + long(at + 2 * length + 7), 0x00);
        at += 2 * length + 150;
    }
    std::fill(data.end() - 500, data.end(), 0xFF);  // a run that reaches the end of the input
    return data;
}

TEST(ConverterBlocks, SmallBlocksGiveTheOneShotRecords) {
    ScratchDir dir;
    const Bytes data = input_with_runs();
    write_file(dir.file("in.bin"), data);
    const std::string in = dir.file("in.bin"), out = dir.file("out.txt");
    for (size_t block_size : {size_t{256}, size_t{257}, size_t{300}, size_t{509}, size_t{4096}}) {
        SCOPED_TRACE("block size " + std::to_string(block_size));
        const ihex_writer ihex_cases[] = {
            // a 64 KiB window change mid-input, and the IHEX20 cut at a window's end
            configured(ihex_writer_init, IHEX32, 32, true, 0xFF, 0x0000F000),
            configured(ihex_writer_init, IHEX20, 255, false, 0xFF, 0x0000EF80),
            configured(ihex_writer_init, IHEX32, 255, true, 0x00, 0x08000003),
            configured(ihex_writer_init, IHEX32, 1, true, 0xFF, 0),
        };
        for (const ihex_writer &writer : ihex_cases) {
            SCOPED_TRACE("IHEX, record length " + std::to_string(writer.record_length));
            EXPECT_EQ(first_difference(streamed_text(writer, in, out, block_size, ihex_write_line),
                                       one_shot_text(writer, data, ihex_write_line)),
                      "");
        }
        const srec_writer srec_cases[] = {
            configured(srec_writer_init, S19, 7, false, 0xFF, 0x0100),
            configured(srec_writer_init, S28, 251, true, 0xFF, 0x012345),
            configured(srec_writer_init, S37, 250, true, 0x00, 0xFFFF0000),
        };
        for (const srec_writer &writer : srec_cases) {
            SCOPED_TRACE("SREC, record length " + std::to_string(writer.record_length));
            EXPECT_EQ(first_difference(streamed_text(writer, in, out, block_size, srec_write_line),
                                       one_shot_text(writer, data, srec_write_line)),
                      "");
        }
    }
}

// The programs themselves, on an input just over one block: records that run across the block's
// end (1 MiB is no multiple of 24) and a fill run that does.
TEST(ConverterBlocks, ProgramsWriteTheOneShotRecordsPastTheFirstBlock) {
    ScratchDir dir;
    Bytes data = testsupport::pseudo_random_bytes(CONVERTER_BLOCK_SIZE + 5000, 11);
    std::fill(data.begin() + long(CONVERTER_BLOCK_SIZE) - 100, data.begin() + long(CONVERTER_BLOCK_SIZE) + 37,
              0xFF);
    write_file(dir.file("in.bin"), data);

    for (bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimized" : "not optimized");
        const Args options = optimize ? Args{"--optimize", "--len", "24", "--oaddr", "0x08000000"}
                                      : Args{"--len", "24", "--oaddr", "0x08000000"};
        const auto with_files = [&](const std::string &output) {
            Args args = options;
            args.insert(args.end(), {"in.bin", output});
            return args;
        };
        const auto intline = run_in(dir, "intline", with_files("out.hex"));
        ASSERT_EQ(intline.status, 0) << intline.out;
        EXPECT_EQ(first_difference(read_text(dir.file("out.hex")),
                                   one_shot_text(configured(ihex_writer_init, IHEX32, 24, optimize, 0xFF,
                                                            0x08000000, false),
                                                 data, ihex_write_line)),
                  "");
        const auto motoline = run_in(dir, "motoline", with_files("out.srec"));
        ASSERT_EQ(motoline.status, 0) << motoline.out;
        EXPECT_EQ(first_difference(read_text(dir.file("out.srec")),
                                   one_shot_text(configured(srec_writer_init, S37, 24, optimize, 0xFF,
                                                            0x08000000, false),
                                                 data, srec_write_line)),
                  "");
    }
}

}  // namespace
}  // namespace converter_test
