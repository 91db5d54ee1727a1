/*
 * Writes a CheckReport to standard output as one JSON object. print_json_report sets the fields in
 * the order they appear, through an add function for each part, and parts the report does not hold
 * are mostly left out. Long arrays take another path: stream_array sets an empty array and
 * remembers a function that prints one item, and print_report dumps the object and prints the
 * items into the gaps. Those functions hold references into the report, which must stay alive and
 * unchanged until print_report has returned.
 */
#include "json_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/key_file.h"

namespace {

// Keeps the fields in the order they are set.
using Json = nlohmann::ordered_json;

// A top-level array as long as the image's chunk table or the input's runs: rather than built
// as JSON values, its items are printed one by one into the text of the rest (print_report),
// exactly as the dump would have indented them. The rest holds an empty array in its place.
struct StreamedArray {
    // print_report finds the array's place by searching for this key, so no two streamed arrays of
    // one report may share it.
    const char *key;
    size_t count;
    std::function<void(size_t index)> print_item;  // the item's text, from its '{' to its '}'
};
using StreamedArrays = std::vector<StreamedArray>;

// Puts `array` under its key in `json`, for print_report to fill.
void stream_array(Json &json, StreamedArrays &streamed, StreamedArray array) {
    // The object passed must be the top-level one: print_report looks for the key at an indent of
    // two spaces and would not find a nested field.
    json[array.key] = Json::array();
    streamed.push_back(std::move(array));
}

// Captures ranges by reference, so the argument must be part of the report and not a temporary.
void stream_ranges(Json &json, StreamedArrays &streamed, const std::vector<AddressRange> &ranges) {
    stream_array(json, streamed, {"ranges", ranges.size(), [&ranges](size_t i) {
        const AddressRange &range = ranges[i];
        // A range's end is exclusive in memory but inclusive in the output: start 0 and end 16 are
        // printed as start 0, end 15 and size 16. An empty range at 0 would wrap.
        std::printf("{\n      \"start\": %" PRIu64 ",\n      \"end\": %" PRIu64 ",\n      \"size\": %" PRIu64
                    "\n    }", range.start, range.end - 1, range.end - range.start);
    }});
}

// Prints `json` as dump(2) does, each streamed array's items in the place of its empty array.
void print_report(const Json &json, const StreamedArrays &streamed) {
    // With the replace handler, bytes that are not valid UTF-8, as a file name may contain, become
    // replacement characters; the default handler would throw instead.
    const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
    // Each streamed array is a field of the top-level object: its line starts with two spaces,
    // a mark no string in the text can give (a newline in a string is escaped).
    std::vector<std::pair<size_t, const StreamedArray *>> places;
    // The offsets are taken from the dumped text before anything is filled in, so printing one
    // array's items does not shift the place of another. Each offset points at the opening bracket
    // of the empty array.
    for (const StreamedArray &array : streamed) {
        const std::string mark = "\n  \"" + std::string(array.key) + "\": []";
        places.emplace_back(text.find(mark) + mark.size() - 2, &array);
    }
    // The text is written once from front to back, so the places have to come in rising order.
    std::sort(places.begin(), places.end());
    size_t printed = 0;
    for (const auto &[at, array] : places) {
        std::fwrite(text.data() + printed, 1, at - printed, stdout);
        // Passes over the two characters of the empty array, which the code below replaces.
        printed = at + 2;
        // The dump writes an empty array as a bare pair of brackets, without line breaks, so this
        // case is kept apart from the loop's layout.
        if (array->count == 0) {
            std::fputs("[]", stdout);
            continue;
        }
        std::fputs("[", stdout);
        for (size_t i = 0; i < array->count; ++i) {
            // Items of a top-level array stand four spaces in; the print_item functions indent
            // their own fields by six to match.
            std::fputs(i == 0 ? "\n    " : ",\n    ", stdout);
            array->print_item(i);
        }
        std::fputs("\n  ]", stdout);
    }
    std::fwrite(text.data() + printed, 1, text.size() - printed, stdout);
    std::fputs("\n", stdout);
}

// The check value is padded to six digits, so 1A2Bh is given as 001A2B.
Json key_json(const KeyName &key) {
    return {{"file", key.file}, {"check_value", hex_text(key.check_value, 6)}};
}

void add_checks(Json &json, const CheckReport &report) {
    if (report.checks.empty()) return;
    // An ordered_json object keeps its fields in a vector, so this reference holds only until
    // another field is added to json. The loop adds to checks alone; add_key and add_hex finish
    // their arrays before setting the next field for the same reason.
    Json &checks = json["checks"] = Json::array();
    for (const CheckStep &step : report.checks) {
        Json entry = {{"check", step.name}};
        // Only a failed step carries an error field.
        switch (step.result) {
        case CheckStep::Result::passed: entry["result"] = "passed"; break;
        case CheckStep::Result::not_checked: entry["result"] = "not checked"; break;
        case CheckStep::Result::failed:
            entry["result"] = "failed";
            entry["error"] = step.error;
            break;
        }
        checks.push_back(entry);
    }
}

// The list of keys tried appears only when there were several to choose from, and covers just the
// first choice.tried of them. The key field is set in either case, and is null when none was
// chosen.
void add_key(Json &json, const CheckReport &report) {
    if (!report.key) return;
    const KeyChoice &choice = *report.key;
    if (choice.several) {
        Json &tried = json["keys_tried"] = Json::array();
        for (size_t i = 0; i < choice.tried; ++i) {
            Json entry = key_json(choice.keys[i].key);
            entry["opens"] = choice.keys[i].opens;
            tried.push_back(entry);
        }
    }
    json["key"] = choice.chosen ? key_json(choice.keys[*choice.chosen].key) : Json(nullptr);
}

// Writes the header, checks and key first, as these can be given even when the payload was not
// reached; the descriptor, chunks, segments and total follow only with a payload.
void add_dfu(Json &json, StreamedArrays &streamed, const CheckReport &report, const DfuReport &dfu) {
    const ImageHeader &header = dfu.header;
    json["header"] = {{"magic", printable_magic(header.magic)}, {"version", version_text(header.version)},
                      {"version_field", header.version}, {"format_word", header.format_word},
                      {"size", header.size},       {"image_crc", hex_text(header.image_crc)}};
    add_checks(json, report);
    add_key(json, report);
    if (!dfu.payload) return;
    // Read without a test of its own: whoever sets payload must have set descriptor too.
    const ImageDescriptor &descriptor = *dfu.descriptor;
    json["descriptor"] = {{"size", descriptor.size},
                          {"header_crc", hex_text(descriptor.header_crc)},
                          {"chunk_size", descriptor.chunk_size},
                          {"flags", descriptor.flags},
                          {"compressed", dfu.payload->compressed},
                          {"payload_size", dfu.payload->stored_size},
                          {"chunk_sequence_size", dfu.payload->sequence_size}};
    json["reproducible"] = dfu.payload->reproducible;
    stream_array(json, streamed, {"chunks", dfu.chunks.size(), [&dfu](size_t i) {
        // The row is taken by value for each item, so the table is never turned into JSON values
        // as a whole.
        const ChunkTable::Row chunk = dfu.chunks[i];
        // This layout has to match what dump(2) would write, or the streamed items would stand out
        // from the rest of the text.
        std::printf("{\n      \"address\": %" PRIu32 ",\n      \"length\": %" PRIu32 ",\n      \"crc\": \"%s\","
                    "\n      \"crc_ok\": %s\n    }", chunk.address, chunk.length, hex_text(chunk.crc).c_str(),
                    chunk.crc_ok ? "true" : "false");
    }});
    stream_ranges(json, streamed, dfu.segments);
    json["total_bytes"] = dfu.total_bytes;
}

void add_sealed(Json &json, const CheckReport &report) {
    add_key(json, report);
    // The checks come before the sealed section when there was a key, and after it when there was
    // none; the two tests of no_key exclude each other, so they are written once.
    if (!report.no_key) add_checks(json, report);
    if (report.sealed) {
        const SealedReport &sealed = *report.sealed;
        // The exact plaintext size is given when it is known, otherwise the least and greatest it
        // can be; reproducible is given only in the first case.
        if (sealed.content_size) {
            json["reproducible"] = sealed.reproducible;
            json["sealed"] = {{"iv", sealed.iv}, {"plaintext_size", *sealed.content_size}};
        } else {
            json["sealed"] = {{"iv", sealed.iv},
                              {"plaintext_size_min", sealed.least_size},
                              {"plaintext_size_max", sealed.most_size}};
        }
    }
    if (report.no_key) add_checks(json, report);
}

void add_hex(Json &json, StreamedArrays &streamed, const CheckReport &report) {
    add_checks(json, report);
    if (!report.hex) return;
    const HexReport &hex = *report.hex;
    Json &records = json["records"] = Json::array();
    for (const HexRecordCount &count : hex.records)
        records.push_back({{"type", count.type}, {"name", count.name}, {"count", count.count}});
    // Null says that the file gives no start address, which keeps it apart from a start address of
    // 0.
    json["start_address"] = hex.start_address ? Json(*hex.start_address) : Json(nullptr);
    // A sum of record lengths: two records of 16 bytes at the same address count as 32.
    json["data_bytes"] = hex.data_bytes;
    stream_ranges(json, streamed, hex.ranges);
    json["total_bytes"] = hex.total_bytes;
}

void add_elf(Json &json, StreamedArrays &streamed, const CheckReport &report) {
    add_checks(json, report);
    if (!report.elf) return;
    const ElfReport &elf = *report.elf;
    // This array lies inside the elf object, out of print_report's reach, so it is built as JSON
    // values and dumped with the rest.
    Json sections = Json::array();
    for (const ElfReport::Section &section : elf.sections)
        sections.push_back({{"name", section.name}, {"load_address", section.load_address}, {"size", section.size}});
    json["elf"] = {{"class", elf.class_bits},        {"big_endian", elf.big_endian},
                   {"machine", elf.machine},         {"entry", elf.entry},
                   {"from_segments", elf.from_segments}, {"sections", sections}};
    stream_ranges(json, streamed, elf.ranges);
    json["total_bytes"] = elf.total_bytes;
}

void add_comparison(Json &json, const ComparisonReport &comparison) {
    if (!comparison.done) return;
    Json differences = Json::array();
    for (const MapMismatch &m : comparison.first)
        differences.push_back({{"address", m.address},
                               {"expected", m.expected < 0 ? Json(nullptr) : Json(m.expected)},
                               {"found", m.found < 0 ? Json(nullptr) : Json(m.found)}});
    // Taken from the count of differing bytes and not from the list of first differences.
    json["comparison"] = {{"matches", comparison.differing == 0},
                          {"differing_bytes", comparison.differing},
                          {"first_differences", differences}};
}

// Every warning line of the text report, in its order.
Json warnings_json(const CheckReport &report) {
    Json warnings = Json::array();
    // The same line is repeated once for each key counted in text_keys.
    for (size_t i = 0; i < report.text_keys; ++i) warnings.push_back(KEY_FILE_TEXT_WARNING);
    for (const std::string &warning : report.option_warnings) warnings.push_back(warning);
    if (report.dfu)
        for (const AddressRange &range : report.dfu->differing) warnings.push_back(differing_warning(range, "chunk"));
    if (report.hex) {
        for (const std::string &warning : report.hex->warnings) warnings.push_back(warning);
        for (const AddressRange &range : report.hex->differing) warnings.push_back(differing_warning(range, "record"));
    }
    if (report.elf)
        for (const AddressRange &range : report.elf->differing) warnings.push_back(differing_warning(range, "section"));
    // These warnings do not depend on comparison.done, so they can appear in a report without a
    // comparison field.
    if (report.comparison)
        for (const std::string &name : report.comparison->without_end) warnings.push_back(without_end_warning(name));
    return warnings;
}

}  // namespace

// The status only sets the last two fields; everything else comes from the report.
void print_json_report(const CheckReport &report, int status) {
    Json json = Json::object();
    StreamedArrays streamed;
    if (report.input) json["input"] = {{"file", report.input->file}, {"size", report.input->size}};
    if (report.signature) {
        const SignatureReport &signature = *report.signature;
        const bool good = signature.status == SignatureReport::Status::good;
        json["signature"] = {{"status", signature_status_word(signature.status)},
                             {"key_id", good ? Json(signature.key_id) : Json(nullptr)},
                             {"key_file", good ? Json(signature.key_file) : Json(nullptr)},
                             {"file", signature.file}};
    }
    if (report.kind) {
        json["type"] = input_type_word(*report.kind);
        json["type_recognised"] = report.kind_recognised;
        switch (*report.kind) {
        case InputType::dfu:
            if (report.dfu) add_dfu(json, streamed, report, *report.dfu);
            break;
        case InputType::sealed: add_sealed(json, report); break;
        case InputType::ihex:
        case InputType::srec: add_hex(json, streamed, report); break;
        case InputType::elf: add_elf(json, streamed, report); break;
        }
    }
    if (report.comparison) add_comparison(json, *report.comparison);
    if (report.output)
        json["output"] = {{"file", report.output->file}, {"format", report.output->format},
                          {"bytes", report.output->bytes}};
    // Set even when there are no warnings, as an empty array.
    json["warnings"] = warnings_json(report);
    if (report.failure) {
        json["error"] = report.failure->message;
        if (!report.failure->detail.empty()) json["error_detail"] = report.failure->detail;
    }
    // One of three words a gate can test: a run that could not check (2) or left the contents
    // unverified (3) has "not checked"; the status tells them apart.
    json["verdict"] = status == 0 ? "passed" : status == 1 ? "failed" : "not checked";
    json["status"] = status;
    // Comes last, since the dump must hold every field and every streamed array's empty place.
    print_report(json, streamed);
}

std::string hex_text(uint32_t value, int digits) {
    // Room for the eight digits of a 32-bit value and the terminating null. The digits argument is
    // a least width: a longer value is not cut to it, but a width above 8 would be cut to 8
    // characters.
    char text[9];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}
