// Whole texts through the hex record library: a configured writer run to its end into one string,
// and a text read back line by line into a sparse memory image.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

// Runs `write_line` with `finish` true until it stops; returns every line it wrote, CR LF kept.
// `result` receives the last result.
template <typename Writer>
std::string write_text(Writer &writer, int (*write_line)(Writer *, char *, bool),
                       int *result = nullptr) {
    std::string text;
    char line[600];
    int r;
    do {
        line[0] = '\0';
        r = write_line(&writer, line, true);
        text += line;
    } while (r == HEXREC_OK);
    if (result != nullptr) *result = r;
    return text;
}

struct ReadImage {
    std::map<uint32_t, uint8_t> bytes;  // address -> byte
    int result = HEXREC_OK;             // the result that ended the reading
    bool duplicate_address = false;     // a byte address came in two records
    bool start_found = false;
    uint32_t start_address = 0;
    uint32_t data_bytes = 0;
    uint32_t data_records = 0;          // S-records only
    uint32_t record_count = 0;          // S-records only: the count record's value
    size_t lines = 0;
};

// Reads `text` line by line (LF-separated) until the end of the text or a result other than
// HEXREC_OK; `parse_line` is ihex_parse_line or srec_parse_line.
template <typename Parser>
ReadImage read_text(const std::string &text,
                    int (*parse_line)(Parser *, const char *, uint32_t *, uint32_t *, uint8_t *),
                    void (*parser_init)(Parser *)) {
    Parser parser;
    parser_init(&parser);
    ReadImage image;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ++image.lines;
        uint32_t address, length;
        uint8_t data[255];
        image.result = parse_line(&parser, line.c_str(), &address, &length, data);
        if (image.result != HEXREC_OK) break;
        for (uint32_t i = 0; i < length; ++i)
            image.duplicate_address |= !image.bytes.emplace(address + i, data[i]).second;
    }
    image.start_found = parser.start_found;
    image.start_address = parser.start_address;
    image.data_bytes = parser.data_bytes;
    if constexpr (requires { parser.record_count; }) {
        image.data_records = parser.data_records;
        image.record_count = parser.record_count;
    }
    return image;
}

inline ReadImage read_ihex(const std::string &text) {
    return read_text(text, ihex_parse_line, ihex_parser_init);
}

inline ReadImage read_srec(const std::string &text) {
    return read_text(text, srec_parse_line, srec_parser_init);
}
