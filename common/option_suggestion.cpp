/*
 * Finds the option a mistyped word is nearest to. nearest_option scores each option with
 * option_distance, lets a prefix match lower the score, and keeps the best score along with
 * whether different options share it. Distances are capped at OPTION_DISTANCE_FAR, which is also
 * the starting best, so a far option cannot win.
 */
#include "option_suggestion.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool same_letter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

unsigned option_distance(const char *a, const char *b) {
    const size_t n = std::strlen(a), m = std::strlen(b);
    if (n > OPTION_WORD_MAX || m > OPTION_WORD_MAX) return OPTION_DISTANCE_FAR;
    // Each missing character costs one insertion, so the length difference is a lower bound on the
    // distance.
    if ((n > m ? n - m : m - n) >= OPTION_DISTANCE_FAR) return OPTION_DISTANCE_FAR;
    // Three rows of the distance table are enough: a swap looks two rows back.
    unsigned rows[3][OPTION_WORD_MAX + 1];
    for (size_t j = 0; j <= m; ++j) rows[0][j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= n; ++i) {
        unsigned *row = rows[i % 3];
        const unsigned *above = rows[(i - 1) % 3];
        // (i + 1) % 3 is the slot of row i - 2: for i = 4, slot 2. At i = 1 that slot is still
        // unset, hence the i > 1 test below.
        const unsigned *two_above = rows[(i + 1) % 3];
        row[0] = static_cast<unsigned>(i);
        for (size_t j = 1; j <= m; ++j) {
            const unsigned cost = same_letter(a[i - 1], b[j - 1]) ? 0 : 1;
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
            if (i > 1 && j > 1 && same_letter(a[i - 1], b[j - 2]) && same_letter(a[i - 2], b[j - 1]))
                row[j] = std::min(row[j], two_above[j - 2] + 1);
        }
    }
    return std::min(rows[n % 3][m], OPTION_DISTANCE_FAR);
}

const char *nearest_option(const char *word, const char *const *options, size_t count) {
    const size_t length = std::strlen(word);
    const char *nearest = nullptr;
    unsigned best = OPTION_DISTANCE_FAR;
    bool tied = false;
    for (size_t i = 0; i < count; ++i) {
        unsigned distance = option_distance(word, options[i]);
        // "--ou" is 4 characters short of "--output" and so far by distance; as a prefix it counts
        // as 1.
        if (length >= 4 && std::strncmp(options[i], word, length) == 0)
            distance = std::min(distance, 1u);
        if (distance < best) {
            best = distance;
            nearest = options[i];
            // A strictly nearer option cancels a tie among farther ones.
            tied = false;
        } else if (distance == best && distance < OPTION_DISTANCE_FAR && std::strcmp(nearest, options[i]) != 0) {
            tied = true;
        }
    }
    return tied ? nullptr : nearest;
}
