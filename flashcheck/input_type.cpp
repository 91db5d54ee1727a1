#include "input_type.h"

#include <algorithm>

#include "common/input_kind.h"
#include "dfu_reader.h"
#include "hex_input.h"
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

// The input's type by its content: a DFU image by its size field and CRC, an ELF file by its
// magic, a hex file by its first record, a sealed file by its size, then a damaged DFU image
// (input_type.h).
std::optional<InputType> recognise_input_type(ByteSource &input) {
    if (looks_like_dfu_image(input)) return InputType::dfu;
    uint8_t start[4096];  // the first line decides whether it is a hex file
    const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof start, input.size()));
    input.read(0, start, length);
    if (recognise_input_kind({start, length}) == InputKind::elf) return InputType::elf;
    if (looks_like_hex_text({start, length}, HexTextFormat::intel_hex)) return InputType::ihex;
    if (looks_like_hex_text({start, length}, HexTextFormat::s_record)) return InputType::srec;
    const std::optional<InputType> type = recognise_input(input);
    if (!type) return std::nullopt;
    return *type == InputType::dfu ? InputType::dfu : InputType::sealed;
}
