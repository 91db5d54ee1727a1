// The types of input flashcheck reads, and telling a DFU image from a sealed file by their bytes
// alone (neither carries a fixed magic).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "byte_source.h"

// A DFU image, a sealed file, an Intel HEX file, an S-record file or a linked ELF file.
enum class InputType { dfu, sealed, ihex, srec, elf };

// Which of the first two `file` is: a DFU image when the header's size field and the image CRC fit the file, or when the header
// holds the format word and a printable magic (has_dfu_image_header: a cut or damaged image is
// still an image, and its check names the damage); otherwise a sealed
// file when the size is that of one (48 plus a non-zero multiple of 16; a DFU image never has
// such a size); otherwise a damaged DFU image when at least its size field still fits, so that
// its check can name the damage. Nothing (std::nullopt) when none of these holds. Reads the
// first 20 bytes, and the whole file only in the rare case that both a DFU image's size field
// and a sealed file's size fit it.
std::optional<InputType> recognise_input(ByteSource &file);
std::optional<InputType> recognise_input(std::span<const uint8_t> file);

// The input's type by its content: a DFU image by its size field and CRC, an ELF file by its
// magic, a hex file by its first record, then recognise_input (a sealed file by its size, a
// damaged DFU image). Reads at most the first 4096 bytes besides what recognise_input reads.
std::optional<InputType> recognise_input_type(ByteSource &input);
