// The known option a mistyped option word most likely meant, for the detail line
// "unknown option '--ouptut': did you mean '--output'?" of every program.
//
// A known option is close to a word when either
//   - their edit distance is at most 2, counting an insertion, a deletion, a substitution and
//     a swap of two neighbouring characters as one edit each (optimal string alignment, a form
//     of Damerau-Levenshtein), letters compared without regard to case; or
//   - the word, at least 4 characters long ("--ou"), begins exactly one known option.
// The nearest is the close option with the smallest distance, a prefix match counting as 1.
// When two or more options are equally near, none is named: a guess between them would
// mislead more than it helps.
//
// Plain functions over caller-owned strings; nothing is allocated, so the programs that scan
// their own arguments (the converters) use it as they are.
#pragma once

#include <cstddef>

// The edit distance of `a` and `b` as above, or OPTION_DISTANCE_FAR when it is above 2 or a
// word is longer than OPTION_WORD_MAX characters (no option is that long).
inline constexpr unsigned OPTION_DISTANCE_FAR = 3;
inline constexpr size_t OPTION_WORD_MAX = 64;
unsigned option_distance(const char *a, const char *b);

// The nearest of the `count` known options to `word` (each a whole option such as "--output"),
// or null when none is close or several are equally near. `word` itself is assumed unknown.
const char *nearest_option(const char *word, const char *const *options, size_t count);
