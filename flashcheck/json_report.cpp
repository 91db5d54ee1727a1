#include "json_report.h"

#include <cstdlib>

OutputCatcher::OutputCatcher() {
    std::fflush(stdout);
    memory_ = open_memstream(&text_, &size_);
    if (memory_ == nullptr) return;  // out of memory: the text goes out as it is
    real_ = stdout;
    stdout = memory_;  // a plain variable in the GNU C library, made to be set
}

OutputCatcher::~OutputCatcher() {
    if (real_ != nullptr) finish();
    std::free(text_);
}

std::string OutputCatcher::finish() {
    if (real_ == nullptr) return {};
    std::fflush(memory_);
    stdout = real_;
    real_ = nullptr;
    std::fclose(memory_);
    return std::string(text_, size_);
}

namespace {

bool starts_with(const std::string &text, size_t at, const char *head) {
    return text.compare(at, std::char_traits<char>::length(head), head) == 0;
}

}  // namespace

void finish_json_report(ReportJson &report, const std::string &text, int status) {
    ReportJson warnings = ReportJson::array();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        for (const char *mark : {"WARNING: ", "  WARNING: "})
            if (starts_with(text, at, mark)) {
                const size_t from = at + std::char_traits<char>::length(mark);
                warnings.push_back(text.substr(from, end - from));
            }
        at = end + 1;
    }
    report["warnings"] = warnings;

    const size_t error = status == 0 ? std::string::npos : text.rfind("\n\nERROR: ");
    if (error != std::string::npos) {
        const size_t from = error + 9;
        const size_t end = text.find("\n\n", from);
        report["error"] = text.substr(from, end == std::string::npos ? end : end - from);
        // A detail line ("\n  ...") right before the error line.
        const size_t line = text.rfind('\n', error == 0 ? 0 : error - 1);
        if (line != std::string::npos && line < error && starts_with(text, line, "\n  "))
            report["error_detail"] = text.substr(line + 3, error - line - 3);
    }
    if (!report.contains("verdict"))
        report["verdict"] = status == 0 ? "passed" : status == 1 ? "failed" : "not checked";
    report["status"] = status;
}

std::string hex_text(uint32_t value, int digits) {
    char text[9];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}
