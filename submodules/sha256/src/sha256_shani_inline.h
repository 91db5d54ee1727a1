// SHA-256 compression on the processor's SHA instructions, as inline functions for the files
// compiled for those instructions (-msha -msse4.1 -mssse3): the compression function of this
// module and fused loops elsewhere that hash while doing other work.
//
// The instructions keep the working variables as two vectors, ABEF and CDGH, and take the message
// schedule four words at a time; each sha256rnds2 performs two rounds.
#pragma once

#include <immintrin.h>

#include "sha256_internal.h"

namespace sha256_ni {
// Internal linkage: the files that include this are compiled for different instruction sets, so
// no out-of-line copy may be shared between them.
namespace {

struct State {
    __m128i abef, cdgh;
};

inline __m128i load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }

// H0..H3 = ABCD and H4..H7 = EFGH become ABEF and CDGH (highest lane first).
inline State load_state(const uint32_t h[8]) {
    const __m128i cdab = _mm_shuffle_epi32(load(h), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(load(h + 4), 0x1B);
    return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xF0)};
}

inline void store_state(const State &s, uint32_t h[8]) {
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Compresses the 64-byte block at `block` into `s`.
inline void compress_block(State &s, const uint8_t *block) {
    // Big-endian message words to the lane order the instructions expect.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const State before = s;
    __m128i w[4];  // W[4i..4i+3] of the last four groups, w[i % 4] the newest
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        __m128i words;
        if (i < 4) {
            words = _mm_shuffle_epi8(load(block + 16 * i), byte_swap);
        } else {
            // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16] for t = 4i..4i+3:
            // msg1 adds the σ0 terms, the aligned vector the W[t-7] terms, msg2 the σ1 terms.
            const __m128i &w16 = w[i % 4], &w12 = w[(i + 1) % 4], &w8 = w[(i + 2) % 4], &w4 = w[(i + 3) % 4];
            words = _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
            words = _mm_sha256msg2_epu32(words, w4);
        }
        w[i % 4] = words;
        __m128i wk = _mm_add_epi32(words, load(sha256_round_constants + 4 * i));
        s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
        wk = _mm_shuffle_epi32(wk, 0x0E);
        s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, wk);
    }
    s.abef = _mm_add_epi32(s.abef, before.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, before.cdgh);
}

}  // namespace
}  // namespace sha256_ni
