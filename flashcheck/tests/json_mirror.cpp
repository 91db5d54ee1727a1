/*
 * Runs flashcheck twice with the same arguments, the second time with --json added, and compares
 * the two reports. The text run is what the caller gets back; disagreements show up as gtest
 * failures in the calling test. Because the second run repeats the other arguments too, a file
 * named by --output is written again before the caller reads it.
 */
#include "json_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

void expect_json_mirrors(const testsupport::ProgramRun &text, const std::vector<std::string> &args,
                         const std::string &dir) {
    for (const char *word : {"--help", "/dev/stdout", "-"})
        if (std::find(args.begin(), args.end(), word) != args.end()) return;
    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    const testsupport::ProgramRun json =
        testsupport::run_program(testsupport::program_path("flashcheck"), json_args, dir);
    SCOPED_TRACE("the --json run of the text run:\n" + text.out);
    EXPECT_EQ(json.status, text.status);
    // With exceptions off, bad input yields a discarded value that is not an object. The assertion
    // then returns before the throwing parse below.
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_EQ(report.value("status", -1), text.status) << json.out;
    // The text is exactly the library's own pretty print of what it holds, whatever parts of it
    // the report prints item by item.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out).dump(2, ' ', false) + "\n", json.out);
    // Every chunk row of the text report, in the JSON's chunk table.
    if (report.contains("chunks")) {
        size_t index = 0;
        for (const auto &chunk : report["chunks"]) {
            const uint32_t address = chunk["address"], length = chunk["length"];
            char row[64];
            // The second column is the last address, inclusive: 30h bytes at 08000000h end at
            // 0800002Fh.
            std::snprintf(row, sizeof row, "\n%5zu  %08Xh  %08Xh  %08Xh  %s", index++, address, address + length - 1,
                          length, chunk["crc_ok"] ? "ok" : "BAD");
            EXPECT_NE(text.out.find(row), std::string::npos) << row;
        }
    }

    const size_t error = text.out.rfind("\n\nERROR: ");
    if (error != std::string::npos) {
        // The error text runs from after the 9-character marker to the next blank line.
        const std::string line = text.out.substr(error + 9, text.out.find("\n\n", error + 9) - error - 9);
        EXPECT_EQ(report.value("error", ""), line) << json.out;
    } else {
        EXPECT_FALSE(report.contains("error")) << json.out;
    }
    const std::string pass = "\nCheck passed\n\n";
    // The size test keeps the subtraction from wrapping on short output.
    const bool passed = text.out.size() >= pass.size() &&
                        text.out.compare(text.out.size() - pass.size(), pass.size(), pass) == 0;
    EXPECT_EQ(report.value("verdict", "") == "passed", passed) << json.out;
}

testsupport::ProgramRun run_flashcheck(const std::vector<std::string> &args, const std::string &dir) {
    testsupport::ProgramRun run =
        testsupport::run_program(testsupport::program_path("flashcheck"), args, dir);
    expect_json_mirrors(run, args, dir);
    return run;
}
