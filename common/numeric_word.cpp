/*
 * Classifies a word by running strtoull over it and checking what that call leaves behind.
 */
#include "numeric_word.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

numeric_word_result numeric_word_read(const char *word, int base, uint64_t *value) {
    const char *start = word;
    while (isspace(static_cast<unsigned char>(*start))) start++;
    if (*start == '\0') return NUMERIC_WORD_EMPTY;

    if (base != 0 && (base < 2 || base > 36)) return NUMERIC_WORD_NOT_A_NUMBER;
    char *end = nullptr;
    // strtoull sets errno only on failure, so an old ERANGE would pass for its own.
    errno = 0;
    const unsigned long long number = strtoull(word, &end, base);
    if (end == word || *end != '\0') return NUMERIC_WORD_NOT_A_NUMBER;
    // Tested before the range, so a huge negative number counts as negative.
    if (*start == '-') return NUMERIC_WORD_NEGATIVE;
    if (errno == ERANGE) return NUMERIC_WORD_TOO_LARGE;
    *value = number;
    return NUMERIC_WORD_OK;
}
