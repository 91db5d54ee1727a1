#include "input_type.h"

#include "dfu_reader.h"
#include "sealed_reader.h"

std::optional<InputType> recognise_input(ByteSource &file) {
    // A DFU image's size is 52 plus whole blocks and a sealed file's 48 plus whole blocks, so only
    // the image CRC can tell an image whose size is also a sealed file's: the CRC is read only then.
    if (has_dfu_image_header(file)) return InputType::dfu;
    const bool size_field_fits = has_dfu_image_size_field(file);
    if (!is_sealed_file_size(file.size()))
        return size_field_fits ? std::optional(InputType::dfu) : std::nullopt;
    if (size_field_fits && looks_like_dfu_image(file)) return InputType::dfu;
    return InputType::sealed;
}

std::optional<InputType> recognise_input(std::span<const uint8_t> file) {
    MemorySource source(file);
    return recognise_input(source);
}
