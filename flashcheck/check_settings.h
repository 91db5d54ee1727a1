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

// Before any work: refuses an output that is a key file, the input or a section (by device and
// inode), which would lose or destroy what the run reads.
void refuse_output_over_inputs(const CheckSettings &settings);

// After the keys, before the input is read: that the input and every section open and that the
// output's folder can take it, so that a run bound to fail on its files does so first.
void check_run_files(const CheckSettings &settings);

// Whether the run prints JSON, decided from the words before anything is printed: --json among
// them, and neither --help nor -h (the help screen is text).
bool wants_json_report(int argc, char *argv[]);
