// What the command line asks of a flashcheck run, read by flashcheck.cpp's option table.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "check_report.h"
#include "content_output.h"
#include "common/input_section.h"

struct CheckSettings {
    std::string input_file;
    std::vector<std::string> key_files;     // tried in this order; none: what is in the clear
    std::vector<std::string> public_key_files;  // --public-key: the signature must verify under one
    std::string signature_file;             // --signature; empty: the input's name + ".sig"
    std::optional<InputType> type;          // --type; none: recognise it
    std::string output_file;                // empty: no output
    std::optional<OutputFormat> format;     // --format, over the output's extension
    std::optional<uint8_t> fill;            // --fill
    bool compare = false;
    bool json = false;
    bool quiet = false;  // no progress display (common/progress.h); none with --json either
    std::list<InputSection> sections;
};

// The output's format, from --format or the output's extension, and --fill, checked against the
// input's kind. A sealed file's output is its original bytes, in no format. Throws
// CommandLineException for a combination that does not fit.
OutputSettings output_settings(const CheckSettings &settings, InputType kind);
