// The progress line: drawn on a terminal once a step has run past the delay, erased at its end;
// never drawn when standard error is no terminal or the program switched it off. Standard error
// is pointed at a pseudo-terminal (or a pipe) for each case and read back from the other side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/progress.h"

namespace {

// Standard error on a pseudo-terminal or a pipe for the scope; what reached it, by drain().
class CapturedStderr {
public:
    explicit CapturedStderr(bool terminal) {
        int reader = -1, writer = -1;
        if (terminal) {
            termios raw{};
            cfmakeraw(&raw);  // the bytes as written: no CR added before a line feed
            if (openpty(&reader, &writer, nullptr, &raw, nullptr) != 0) return;
        } else {
            int ends[2];
            if (pipe(ends) != 0) return;
            reader = ends[0];
            writer = ends[1];
        }
        fcntl(reader, F_SETFL, O_NONBLOCK);
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(writer, STDERR_FILENO);
        close(writer);
        reader_ = reader;
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) dup2(saved_, STDERR_FILENO), close(saved_);
        if (reader_ >= 0) close(reader_);
    }
    bool ok() const { return reader_ >= 0; }
    std::string drain() {
        std::fflush(stderr);
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(reader_, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
        return text;
    }

private:
    int reader_ = -1;
    int saved_ = -1;
};

void wait_past_the_delay() {
    std::this_thread::sleep_for(std::chrono::milliseconds(PROGRESS_DELAY_MS + 100));
}

TEST(Progress, ATerminalSeesOneLineRedrawnAfterTheDelayAndErasedAtTheEnd) {
    CapturedStderr terminal(true);
    if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    progress_enable(true);
    progress_begin("Testing", 4u << 20);
    progress_update(1u << 20);
    EXPECT_EQ(terminal.drain(), "") << "drawn before the delay";
    wait_past_the_delay();
    progress_update(2u << 20);
    const std::string line = terminal.drain();
    // The rate depends on the clock; the rest is fixed.
    // On a line of its own below the report's last line.
    EXPECT_EQ(line.rfind("\n\rTesting: 2.0 of 4.0 MiB, ", 0), 0u) << line;
    EXPECT_NE(line.find(" MiB/s\033[K"), std::string::npos) << line;
    progress_update(3u << 20);  // within the redraw interval: not drawn again
    EXPECT_EQ(terminal.drain(), "");
    progress_end();
    EXPECT_EQ(terminal.drain(), "\r\033[K\033[A");  // erased, back on the report's last line
    progress_end();  // no step: nothing more
    EXPECT_EQ(terminal.drain(), "");

    // A small step counts in KiB; more than the total shows the total.
    progress_begin("Small", 512 * 1024);
    wait_past_the_delay();
    progress_update(600 * 1024);
    EXPECT_EQ(terminal.drain().rfind("\n\rSmall: 512.0 of 512.0 KiB, ", 0), 0u);
    progress_end();
    terminal.drain();
    progress_enable(false);
}

TEST(Progress, NothingIsDrawnWhenSwitchedOffOrWithoutATerminal) {
    for (const bool terminal : {true, false}) {
        for (const bool enabled : {true, false}) {
            if (terminal && enabled) continue;  // the case above
            CapturedStderr captured(terminal);
            if (!captured.ok()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
            progress_enable(enabled);
            progress_begin("Testing", 100);
            wait_past_the_delay();
            progress_update(50);
            progress_end();
            EXPECT_EQ(captured.drain(), "") << "terminal " << terminal << ", enabled " << enabled;
        }
    }
    progress_enable(false);
}

}  // namespace
