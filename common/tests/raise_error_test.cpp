/*
 * Checks that raise_error throws a std::runtime_error carrying the printf-formatted message whole:
 * trailing newlines kept, an empty text allowed, a long one not cut. message_of turns the
 * exception into the string that the tests compare.
 */
#include "common/raise_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

std::string message_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    // Reached when call returns normally; an exception of another type passes through and fails
    // the test in GoogleTest.
    ADD_FAILURE() << "no std::runtime_error";
    return "";
}

TEST(RaiseError, FormatsLikePrintf) {
    EXPECT_EQ(message_of([] { raise_error("the magic string has to be %u characters long", 8u); }),
              "the magic string has to be 8 characters long");
    EXPECT_EQ(message_of([] { raise_error("cannot write the output file ('%s')\n\n", "o.bin"); }),
              "cannot write the output file ('o.bin')\n\n");
    EXPECT_EQ(message_of([] { raise_error("%s", ""); }), "");
}

TEST(RaiseError, LongMessageIsWhole) {
    const std::string long_text(100000, 'x');
    EXPECT_EQ(message_of([&] { raise_error("<%s>", long_text.c_str()); }), "<" + long_text + ">");
}

}  // namespace
