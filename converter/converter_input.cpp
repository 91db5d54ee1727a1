#include "converter_input.h"

#include "converter_args.h"
#include "converter_output.h"
#include "converter_program.h"

#include <cstdlib>

#include "common/large_buffer.h"
#include "common/printable_name.h"

void converter_open_input(const converter_settings *settings, converter_input *input) {
    input->stream = fopen(settings->input_path, "rb");
    if (input->stream == nullptr)
        converter_fatal_error("cannot open input file: '%s'",
                              printable_name(settings->input_path).c_str());
    if (fseek(input->stream, 0, SEEK_END) != 0) converter_fatal_error("IO error on input file");
    long size = ftell(input->stream);
    if (size < 0) converter_fatal_error("IO error on input file");
    if (size == 0) converter_fatal_error("input file is empty");
    if (fseek(input->stream, static_cast<long>(settings->input_address), SEEK_SET) != 0)
        converter_fatal_error("IO error on input file");
    input->file_size = static_cast<uint64_t>(size);
    if (settings->input_address >= input->file_size)
        converter_fatal_error("input address is higher than the size of the input file");
    const uint64_t rest = input->file_size - settings->input_address;
    input->data_size = rest < settings->size_limit ? rest : settings->size_limit;
    if (input->data_size == uint64_t{1} << 32 && settings->output_address == 0) {
        printf("\n  4294967296 bytes to convert: the whole address space, one byte more than a "
               "run can write");
        converter_fatal_error("current format does not support the binary file address range");
    }
}

uint8_t *converter_read_input(converter_input *input, converter_output *output) {
    if (input->data_size == 0) converter_output_fail(output, "cannot read the input file");
    uint8_t *data = static_cast<uint8_t *>(allocate_large_buffer(input->data_size));
    if (data == nullptr) converter_output_fail(output, "cannot allocate memory");
    if (fread(data, input->data_size, 1, input->stream) != 1) {
        free(data);
        converter_output_fail(output, "cannot read the input file");
    }
    printf("\n\nRead %llu bytes from the input file",
           static_cast<unsigned long long>(input->data_size));
    fclose(input->stream);
    input->stream = nullptr;
    // The report may share the output's file (/dev/stdout with 2>&1): what was printed so far
    // must come before the first output line.
    fflush(stdout);
    return data;
}
