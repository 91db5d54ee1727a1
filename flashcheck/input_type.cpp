#include "input_type.h"

#include "byte_order.h"
#include "dfu_image.h"
#include "dfu_reader.h"
#include "sealed_reader.h"

std::optional<InputType> recognise_input(std::span<const uint8_t> file) {
    if (looks_like_dfu_image(file)) return InputType::dfu;
    if (is_sealed_file_size(file.size())) return InputType::sealed;
    if (file.size() >= IMAGE_HEADER_SIZE + IMAGE_DESCRIPTOR_SIZE &&
        load_le32(file.data() + 16) == file.size() - IMAGE_HEADER_SIZE)
        return InputType::dfu;
    return std::nullopt;
}
