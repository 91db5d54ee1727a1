// The error-reporting frame of the object-style programs: runs the program's work and turns
// every error that ends it into one report on standard output and an exit status.
//
//   what ends the run            printed                                          status
//   return from `run`            nothing                                          run's result
//   the unsigned integer 0       "\n\n" (ends the help screen)                    help (0)
//     (the help signal `throw 0u;` of CommandLine::stop_on_help, after the usage screen; a
//     plain `throw 0;` is an int and is not caught)
//   CommandLineException         the usage screen, then "\n\nERROR: '%s' %s\n\n"  command_line
//                                with option and message, or "\n\nERROR: %s\n\n"
//                                when the exception names no option
//   FileException                "\n\nERROR: '%s' %s\n\n" with the file name as   file
//                                given and the system error text; no usage screen
//   std::runtime_error           "\n\nERROR: %s\n\n" with what()                  runtime
//   (raise_error)
//   ErrorWithReason              "\n  %s" with reason(), then the line above     runtime
//   (raise_error_with_reason)
//   CheckFailure                 "\n\nERROR: %s\n\n" with what(), after "\n  %s"    check_failed
//   (raise_check_failure)        with detail() when it has one
//   any other std::exception     "\n\nERROR: %s\n\n" with what()                  runtime
//
// Before the error line of any error but help, a detail line names an unknown option word left on
// the command line (CommandLine::unknown_option_detail), before the reason's line when there is
// one: a misspelt option is named even when a missing required option is reported first.
//
// Every error status is 1 unless the caller chooses others, so a failed run never looks like
// success to a build script.
//
// A program that reports in another form too (flashcheck --json) takes the same description of
// the error without the printing: current_run_error, then print_run_error for the text.
#pragma once

#include <functional>
#include <string>

#include "command_line.h"

struct ErrorFrameStatus {
    int help = 0;
    int command_line = 1;
    int file = 1;
    int runtime = 1;
    int check_failed = 1;
};

// Calls `run` and returns its result, or reports what ends it as above and returns the status
// of that kind. `command_line` supplies the usage screen.
int run_in_error_frame(const CommandLine &command_line, const std::function<int()> &run,
                       const ErrorFrameStatus &status = {});

// What ended a run, as the table above reports it.
struct RunError {
    enum class Kind { help, command_line, file, runtime, check_failed };
    Kind kind = Kind::runtime;
    std::string message;  // the error line's text after "ERROR: " (with the option or file name
                          // in quotes where the table has them); empty for help
    std::string detail;   // the detail line's text (ErrorWithReason's reason), or empty; two
                          // lines are joined by "\n  "
};

// Called inside a catch block: describes the exception being handled by the table's rows. An
// exception that no row names (a plain `throw 0;`) is thrown on.
RunError current_run_error();

// Adds the unknown option's detail line to `error` (before its own detail), as run_in_error_frame
// does; for a program that takes the description with current_run_error.
void add_unknown_option_detail(const CommandLine &command_line, RunError &error);

// Prints `error` on standard output as the table says; the usage screen comes from
// `command_line`.
void print_run_error(const CommandLine &command_line, const RunError &error);

// The status `status` gives `error`'s kind.
int run_error_status(const RunError &error, const ErrorFrameStatus &status);
