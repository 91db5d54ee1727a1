/*
 * Takes a run's input from two file names to blocks of bytes for the record writer. Opening
 * compares and tests the paths, measures the file and fixes how many bytes to convert. From then
 * on `unread` steers the run: each read lowers it, and at 0 the stream is closed and
 * converter_stream_records stops reading. The block may be released only once the writer, which
 * points into it, is done.
 */
#include "converter_input.h"

#include "converter_args.h"
#include "converter_output.h"
#include "converter_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/input_stream.h"
#include "common/large_buffer.h"
#include "common/printable_name.h"
#include "common/run_files.h"

namespace {

// The system's reason on a detail line, then the fatal error naming `path`.
[[noreturn]] void fail_with_reason(int error_number, const char *format, const char *path) {
    printf("\n  %s", strerror(error_number));
    converter_fatal_error(format, printable_name(path).c_str());
}

}  // namespace

void converter_open_input(const converter_settings *settings, converter_input *input) {
    const char *in = settings->input_path;
    const char *out = settings->output_path;
    if (output_is_input(out, in))
        converter_fatal_error("the output file must not be the input file: '%s'", printable_name(in).c_str());
    if (int err = input_check_openable(in)) fail_with_reason(err, "cannot open input file: '%s'", in);
    if (int err = output_check_place(out)) fail_with_reason(err, "cannot open output file: '%s'", out);
    input->stream = input_stream_open(in);
    if (input->stream == nullptr) fail_with_reason(errno, "cannot open input file: '%s'", in);
    if (fseek(input->stream, 0, SEEK_END) != 0) converter_fatal_error("IO error on input file");
    long size = ftell(input->stream);
    if (size < 0) converter_fatal_error("IO error on input file");
    if (size == 0) converter_fatal_error("input file is empty");
    // Seeking past the end of a file can succeed, so an address that is too high is caught by the
    // comparison below, not here.
    if (fseek(input->stream, static_cast<long>(settings->input_address), SEEK_SET) != 0)
        converter_fatal_error("IO error on input file");
    input->file_size = static_cast<uint64_t>(size);
    if (settings->input_address >= input->file_size)
        converter_fatal_error("input address is higher than the size of the input file");
    // The check above keeps this subtraction from wrapping. With a 100-byte file and input address
    // 40, `rest` is 60: a size limit of 16 gives 16 bytes, one of 80 gives 60.
    const uint64_t rest = input->file_size - settings->input_address;
    input->data_size = rest < settings->size_limit ? rest : settings->size_limit;
    input->unread = input->data_size;
    input->block_size = CONVERTER_BLOCK_SIZE;
    input->block = nullptr;
    if (input->data_size == uint64_t{1} << 32 && settings->output_address == 0) {
        printf("\n  4294967296 bytes to convert: the whole address space, one byte more than a "
               "run can write");
        converter_fatal_error("current format does not support the binary file address range");
    }
}

uint32_t converter_read_block(converter_input *input, converter_output *output, const uint8_t *keep,
                              uint32_t kept) {
    if (input->block == nullptr) {
        if (input->data_size == 0) converter_output_fail(output, "cannot read the input file");
        // A stretch shorter than a block is read whole by the first call, so the smaller
        // allocation never has to take a second read.
        const size_t size = input->data_size < input->block_size ? size_t(input->data_size) : input->block_size;
        input->block = static_cast<uint8_t *>(allocate_large_buffer(size));
        if (input->block == nullptr) converter_output_fail(output, "cannot allocate memory");
        fflush(stdout);
    }
    // The kept bytes lie in this same block and may overlap their new place, which memcpy does not
    // allow.
    if (kept > 0) memmove(input->block, keep, kept);
    const size_t room = input->block_size - kept;
    const size_t wanted = input->unread < room ? size_t(input->unread) : room;
    // Asking for one item of `wanted` bytes turns a short read into 0 items, and so into a
    // failure. A `wanted` of 0 would fail too, so `unread` must not be 0 here.
    if (fread(input->block + kept, wanted, 1, input->stream) != 1)
        converter_output_fail(output, "cannot read the input file");
    input->unread -= wanted;
    if (input->unread == 0) {
        printf("\n\nRead %llu bytes from the input file",
               static_cast<unsigned long long>(input->data_size));
        fflush(stdout);
        fclose(input->stream);
        input->stream = nullptr;
    }
    return uint32_t(kept + wanted);
}

void converter_release_input(converter_input *input) {
    free(input->block);
    input->block = nullptr;
}
