// Writing what flashcheck decrypted: a DFU image's memory content as Intel HEX, S-records or a
// raw binary, or a sealed file's original bytes. Every output is atomic (common/atomic_output.h):
// nothing appears under the name unless every byte was written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "check_report.h"
#include "memory_image.h"
#include "sealed_reader.h"

enum class OutputFormat {
    intel_hex,  // IHEX32, 32 data bytes a record, every byte written (fill included)
    s_records,  // S19, S28 or S37 with an S5/S6 count record, 32 data bytes a record
    binary,     // the bytes from the lowest address to the highest, gaps filled with `fill`
};

// The S-record width: the one an extension names, or the smallest whose addresses hold the
// image's highest address (S19 up to FFFFh, S28 up to FFFFFFh, else S37).
enum class SrecWidth { smallest, s19, s28, s37 };

struct OutputSettings {
    OutputFormat format = OutputFormat::intel_hex;
    SrecWidth width = SrecWidth::smallest;  // S-records only
    uint8_t fill = 0xFF;                    // binary only: the byte written in gaps
    std::optional<uint32_t> start_address;  // hex outputs: a start address record (Intel HEX
                                            // type 05, an S-record termination record)
};

// The extensions output_settings_for knows, as a user reads them in an error.
inline constexpr char OUTPUT_EXTENSIONS[] = ".hex .ihex .ihx (Intel HEX), .srec .s19 .s28 .s37 "
                                            ".mot .s (S-records), .bin (binary)";

// The format for `file_name` by its extension, in any letter case: .hex, .ihex and .ihx give
// Intel HEX; .srec, .mot and .s S-records of the smallest width, .s19, .s28 and .s37 S-records
// of that width; .bin a raw binary. Nothing (std::nullopt) for any other name.
std::optional<OutputSettings> output_settings_for(const std::string &file_name);

// The largest span a binary output may cover; a sparse image easily spans more.
inline constexpr uint64_t MAX_BINARY_SPAN = uint64_t{256} << 20;

// Writes `image` to `file_name` as `settings` say and returns the bytes written. Errors, before
// anything is created (raise_error): "the memory image spans %llu bytes, more than a .bin output
// may hold (256 MiB); write .hex instead"; "the highest address %08Xh is past the addresses of
// %s records; write .srec instead" for S19 or S28 asked for an image (or a start address) above
// their range; with SrecWidth::smallest the start address counts in the choice too. Then a FileException when the output cannot
// be opened, and "cannot write the output file ('%s')" when a write or the commit fails.
uint64_t write_memory_file(const MemoryImage &image, const OutputSettings &settings,
                           const std::string &file_name);

// Writes `bytes` to `file_name` with the same guarantees and errors; returns the bytes written.
uint64_t write_bytes_file(std::span<const uint8_t> bytes, const std::string &file_name);

// What a check opened, for the output file: the memory an image or hex file loads (with a hex
// file's start address), or a sealed file's original bytes.
struct OpenedContent {
    std::optional<MemoryImage> memory;
    std::optional<uint32_t> start_address;
    std::optional<SealedFile> sealed;  // kept its content (SealedFile::Content::keep)
};

// Writes `content` to `file_name`: a sealed file's bytes as they are, a memory image as
// `settings` say, with the content's start address. Returns what the report says of it; throws
// what write_memory_file and write_bytes_file throw.
OutputReport write_content(const OpenedContent &content, OutputSettings settings,
                           const std::string &file_name);
