// flashcheck's report as one JSON object, for scripts (--json).
//
// The run fills a JSON object beside the text report, which it prints as always. With --json,
// standard output is caught in memory for the run (the banner, the text report, the usage screen
// of a command-line error, warnings that other modules print), and the object alone is printed
// at the end. The caught text still serves: its warning lines become the object's "warnings" and
// its error line (with the detail line before it) the object's "error" and "error_detail", so
// that every error reads as the text report gives it, wherever it was raised.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

using ReportJson = nlohmann::ordered_json;

// Catches standard output from construction to finish().
class OutputCatcher {
public:
    OutputCatcher();
    ~OutputCatcher();
    OutputCatcher(const OutputCatcher &) = delete;
    OutputCatcher &operator=(const OutputCatcher &) = delete;

    // Gives standard output back and returns what was printed meanwhile.
    std::string finish();

private:
    FILE *real_ = nullptr;
    FILE *memory_ = nullptr;
    char *text_ = nullptr;
    size_t size_ = 0;
};

// Completes `report` from the text the run printed and its exit status: "warnings" (each line
// "WARNING: ..." or "  WARNING: ...", without the mark), "error" and "error_detail" (when the text
// ends in an error), "status", and "verdict" when the run set none: "passed" for status 0,
// "failed" for 1, "not checked" for any other.
void finish_json_report(ReportJson &report, const std::string &text, int status);

// The value as 6 or 8 upper-case hex digits ("E568F6", "0800004Bh" without the h).
std::string hex_text(uint32_t value, int digits = 8);
