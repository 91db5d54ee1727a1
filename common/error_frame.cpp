/*
 * Turns an exception that ends a program's work into a printed report and an exit status. The
 * catch block in run_in_error_frame takes one RunError through four steps: current_run_error fills
 * it, add_unknown_option_detail may extend its detail, print_run_error writes it and
 * run_error_status picks the number. The first step needs the exception still being handled; the
 * later ones work from the RunError alone.
 */
#include "error_frame.h"

#include <cstdio>
#include <stdexcept>

#include "file.h"
#include "printable_name.h"
#include "raise_error.h"

RunError current_run_error() {
    try {
        // Throws the handled exception again so that the clauses below can sort it by type. With
        // no exception being handled, this statement ends the process through std::terminate.
        throw;
    } catch (unsigned) {
        return {RunError::Kind::help, {}, {}};
    } catch (const CommandLineException &e) {
        if (e.option() == nullptr) return {RunError::Kind::command_line, e.what(), {}};
        return {RunError::Kind::command_line, std::string("'") + e.option() + "' " + e.what(), {}};
    } catch (const FileException &e) {
        // This clause must stay above the std::exception one, which also matches a FileException
        // and would lose the file name.
        return {RunError::Kind::file, std::string("'") + printable_name(e.file_name()) + "' " + e.what(), {}};
    } catch (const ErrorWithReason &e) {
        return {RunError::Kind::runtime, e.what(), e.reason()};
    } catch (const CheckFailure &e) {
        return {RunError::Kind::check_failed, e.what(), e.detail()};
    } catch (const std::exception &e) {
        // std::runtime_error from raise_error, and whatever else the standard library throws
        // (std::bad_alloc for an input too large to hold): one error line, never an abort.
        return {RunError::Kind::runtime, e.what(), {}};
    }
}

void add_unknown_option_detail(const CommandLine &command_line, RunError &error) {
    if (error.kind == RunError::Kind::help) return;
    const std::string unknown = command_line.unknown_option_detail(error.message);
    if (unknown.empty()) return;
    // print_run_error indents the first line, so only the join adds an indent: unknown "A" and
    // reason "B" become "A\n  B".
    error.detail = error.detail.empty() ? unknown : unknown + "\n  " + error.detail;
}

void print_run_error(const CommandLine &command_line, const RunError &error) {
    if (error.kind == RunError::Kind::help) {
        std::printf("\n\n");
        return;
    }
    if (error.kind == RunError::Kind::command_line) command_line.print_usage();
    if (!error.detail.empty()) std::printf("\n  %s", error.detail.c_str());
    std::printf("\n\nERROR: %s\n\n", error.message.c_str());
}

int run_error_status(const RunError &error, const ErrorFrameStatus &status) {
    switch (error.kind) {
    case RunError::Kind::help: return status.help;
    case RunError::Kind::command_line: return status.command_line;
    case RunError::Kind::file: return status.file;
    case RunError::Kind::check_failed: return status.check_failed;
    case RunError::Kind::runtime: break;
    }
    return status.runtime;
}

int run_in_error_frame(const CommandLine &command_line, const std::function<int()> &run,
                       const ErrorFrameStatus &status) {
    try {
        return run();
    } catch (...) {
        RunError error = current_run_error();
        add_unknown_option_detail(command_line, error);
        print_run_error(command_line, error);
        return run_error_status(error, status);
    }
}
