/*
 * Reads a whole hex file into memory, has it parsed as the check named records, moves the findings
 * into the report and the loaded memory into content, and, when asked, compares that memory with
 * the sections as a second check.
 */
#include "hex_check.h"

#include <vector>

#include "comparison.h"
#include "hex_input.h"

void inspect_hex(CheckSettings &settings, ByteSource &file, InputType kind,
                 CheckReport &report, OpenedContent &content) {
    std::vector<uint8_t> text(static_cast<size_t>(file.size()));
    if (!text.empty()) file.read(0, text.data(), text.size());
    HexFileContent read;
    run_check(report, "records", [&] {
        read = read_hex_file(text, kind == InputType::ihex ? HexTextFormat::intel_hex
                                                           : HexTextFormat::s_record);
    });
    HexReport &hex = report.hex.emplace();
    hex.records = std::move(read.records);
    hex.start_address = read.start_address;
    hex.data_bytes = read.data_bytes;
    // The ranges and the total must be taken here, before read.memory is moved into content; the
    // comparison below reads the image from there.
    for (const MemoryRun &run : read.memory.runs()) hex.ranges.push_back({run.address, run.end()});
    hex.total_bytes = read.memory.size();
    hex.warnings = std::move(read.warnings);
    hex.differing = std::move(read.differing);
    content.start_address = read.start_address;
    content.memory = std::move(read.memory);
    if (settings.compare)
        run_check(report, "comparison",
                  [&] { compare_with_sections(settings.sections, *content.memory, report); });
}
