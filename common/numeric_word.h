// Numbers typed on the command line: one reader for every numeric option of every program, so
// that a word means the same number everywhere and no word that is not a plain unsigned number
// slips through as one.
//
// strtoul alone would let three kinds of word through: an empty word (no digits, read as 0), a
// negative word (strtoul negates it in unsigned arithmetic, so "-18446744073709551615" reads as
// 1 and "-1" as the largest value), and, after leading blanks, a minus that a test of the first
// character misses (" -1"). numeric_word_read refuses each with a result of its own, so that an
// option can give its own error for each, or the same one.
#pragma once

#include <cstdint>

enum numeric_word_result {
    NUMERIC_WORD_OK = 0,         // a whole unsigned number that fits in 64 bits
    NUMERIC_WORD_EMPTY,          // the word is empty or holds nothing but white space
    NUMERIC_WORD_NOT_A_NUMBER,   // no digits where the number starts, or characters after it
    NUMERIC_WORD_NEGATIVE,       // a whole number with a minus sign, leading blanks or not
    NUMERIC_WORD_TOO_LARGE,      // a whole number above 2^64 - 1
};

// Reads the whole of `word` (NUL-terminated, not null) as strtoull reads it in `base`: 0 for
// a "0x"/"0X" prefix hexadecimal, a leading 0 octal, else decimal; 16 with an optional "0x";
// any of 2 to 36 (another base gives NUMERIC_WORD_NOT_A_NUMBER). Leading white space and a '+'
// sign are accepted. Returns one of the results above, checked in that order; `*value`
// receives the number only with NUMERIC_WORD_OK and is left untouched otherwise.
numeric_word_result numeric_word_read(const char *word, int base, uint64_t *value);
