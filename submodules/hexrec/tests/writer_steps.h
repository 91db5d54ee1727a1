// Drives a writer of the hex record library call by call and records what each call gave, so
// tests can compare a whole run against a table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "submodules/hexrec/src/ihex.h"
#include "submodules/hexrec/src/srec.h"

struct WriterStep {
    int result;
    std::string line;  // the line without its CR LF; "-" when the call left the buffer untouched

    bool operator==(const WriterStep &) const = default;
};

inline void PrintTo(const WriterStep &step, std::ostream *os) {
    *os << "{" << step.result << ", \"" << step.line << "\"}";
}

// Calls `write_line(writer, buffer, finish)` until it returns anything but HEXREC_OK.
template <typename Writer>
std::vector<WriterStep> writer_steps(Writer &writer, int (*write_line)(Writer *, char *, bool),
                                     bool finish) {
    static constexpr char untouched[] = "untouched";
    std::vector<WriterStep> steps;
    char buffer[600];
    for (;;) {
        std::memcpy(buffer, untouched, sizeof untouched);
        const int result = write_line(&writer, buffer, finish);
        std::string line = buffer;
        if (line == untouched) {
            line = "-";
        } else if (line.size() >= 2 && line.ends_with("\r\n")) {
            line.resize(line.size() - 2);
        } else {
            ADD_FAILURE() << "line without CR LF: " << line;
        }
        steps.push_back({result, line});
        if (result != HEXREC_OK || steps.size() > 1'000'000) return steps;
    }
}

inline std::vector<WriterStep> ihex_steps(ihex_writer &writer, bool finish = true) {
    return writer_steps(writer, ihex_write_line, finish);
}

inline std::vector<WriterStep> srec_steps(srec_writer &writer, bool finish = true) {
    return writer_steps(writer, srec_write_line, finish);
}
