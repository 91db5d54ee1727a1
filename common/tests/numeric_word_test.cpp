/*
 * Runs numeric_word_read over a table of words and bases, checking both the result code and the
 * number stored for each row.
 */
#include "common/numeric_word.h"

#include <gtest/gtest.h>

#include <cstdint>

// Each kind of word strtoull would take but a numeric option must not, beside plain numbers.
TEST(NumericWord, TableOfWords) {
    const struct {
        const char *word;
        // Base 0 lets the prefix choose, as in strtoull: "017" is octal, 1*8 + 7 = 15, while "1F"
        // needs base 16 to be given. Base 99 lies outside strtoull's 2 to 36.
        int base;
        numeric_word_result result;
        uint64_t value;
    } cases[] = {
        {"0x1F", 0, NUMERIC_WORD_OK, 0x1F},
        {"017", 0, NUMERIC_WORD_OK, 15},
        {" +42", 0, NUMERIC_WORD_OK, 42},
        {"1F", 16, NUMERIC_WORD_OK, 0x1F},
        {"18446744073709551615", 10, NUMERIC_WORD_OK, UINT64_MAX},
        {"", 0, NUMERIC_WORD_EMPTY, 7},
        {" \t", 0, NUMERIC_WORD_EMPTY, 7},
        {"12z", 0, NUMERIC_WORD_NOT_A_NUMBER, 7},
        {"0x", 0, NUMERIC_WORD_NOT_A_NUMBER, 7},
        {"-", 0, NUMERIC_WORD_NOT_A_NUMBER, 7},
        {" -x", 0, NUMERIC_WORD_NOT_A_NUMBER, 7},
        {"12", 99, NUMERIC_WORD_NOT_A_NUMBER, 7},
        {"-1", 0, NUMERIC_WORD_NEGATIVE, 7},
        {"-0", 0, NUMERIC_WORD_NEGATIVE, 7},
        {"-18446744073709551615", 0, NUMERIC_WORD_NEGATIVE, 7},  // strtoull: 1
        {"  -18446744073709551615", 0, NUMERIC_WORD_NEGATIVE, 7},
        {"-99999999999999999999", 0, NUMERIC_WORD_NEGATIVE, 7},
        {"18446744073709551616", 0, NUMERIC_WORD_TOO_LARGE, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("[") + c.word + "] base " + std::to_string(c.base));
        // No accepted row expects 7, so finding it afterwards shows that a refused word left the
        // output as it was.
        uint64_t value = 7;
        EXPECT_EQ(numeric_word_read(c.word, c.base, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}
