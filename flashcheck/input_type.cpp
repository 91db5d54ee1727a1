#include "input_type.h"

#include "dfu_reader.h"
#include "sealed_reader.h"

std::optional<InputType> recognise_input(std::span<const uint8_t> file) {
    if (looks_like_dfu_image(file)) return InputType::dfu;
    if (is_sealed_file_size(file.size())) return InputType::sealed;
    if (has_dfu_image_size_field(file)) return InputType::dfu;
    return std::nullopt;
}
