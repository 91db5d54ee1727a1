#include "error_frame.h"

#include <cstdio>
#include <stdexcept>

#include "file.h"
#include "printable_name.h"
#include "raise_error.h"

int run_in_error_frame(const CommandLine &command_line, const std::function<int()> &run,
                       const ErrorFrameStatus &status) {
    try {
        return run();
    } catch (unsigned) {
        std::printf("\n\n");
        return status.help;
    } catch (const CommandLineException &e) {
        command_line.print_usage();
        if (e.option() != nullptr)
            std::printf("\n\nERROR: '%s' %s\n\n", e.option(), e.what());
        else
            std::printf("\n\nERROR: %s\n\n", e.what());
        return status.command_line;
    } catch (const FileException &e) {
        std::printf("\n\nERROR: '%s' %s\n\n", printable_name(e.file_name()).c_str(), e.what());
        return status.file;
    } catch (const ErrorWithReason &e) {
        std::printf("\n  %s", e.reason());
        std::printf("\n\nERROR: %s\n\n", e.what());
        return status.runtime;
    } catch (const CheckFailure &e) {
        std::printf("\n\nERROR: %s\n\n", e.what());
        return status.check_failed;
    } catch (const std::exception &e) {
        // std::runtime_error from raise_error, and whatever else the standard library throws
        // (std::bad_alloc for an input too large to hold): one error line, never an abort.
        std::printf("\n\nERROR: %s\n\n", e.what());
        return status.runtime;
    }
}
