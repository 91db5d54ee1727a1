// Writing what flashcheck decrypted: a DFU image's memory content as Intel HEX, S-records or a
// raw binary, or a sealed file's original bytes. Every output is atomic (common/atomic_output.h):
// nothing appears under the name unless every byte was written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "memory_image.h"

enum class OutputFormat {
    intel_hex,  // IHEX32, 32 data bytes a record, every byte written (fill included)
    s_records,  // S37 with an S5/S6 count record, 32 data bytes a record
    binary,     // the bytes from the lowest address to the highest, gaps filled with 0xFF
};

// The format for `file_name`, by its extension, in any letter case: .srec, .s37 and .mot give
// S-records, .bin a raw binary, anything else Intel HEX.
OutputFormat output_format_for(const std::string &file_name);

// The largest span a binary output may cover; a sparse image easily spans more.
inline constexpr uint64_t MAX_BINARY_SPAN = uint64_t{256} << 20;

// Writes `image` to `file_name` in `format` and returns the bytes written. Errors, before
// anything is created: "the memory image spans %llu bytes, more than a .bin output may hold
// (256 MiB); write .hex instead" (raise_error). Then a FileException when the output cannot
// be opened, and "cannot write the output file ('%s')" when a write or the commit fails.
uint64_t write_memory_file(const MemoryImage &image, OutputFormat format,
                           const std::string &file_name);

// Writes `bytes` to `file_name` with the same guarantees and errors; returns the bytes written.
uint64_t write_bytes_file(std::span<const uint8_t> bytes, const std::string &file_name);
