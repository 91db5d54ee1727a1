// AES-256 round-key expansion and rounds on the processor's AES instructions, as inline
// functions for the files compiled for those instructions (-maes -msse4.1 -mssse3): the CBC code
// of this module and fused loops elsewhere that encrypt while doing other work.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "aes256.h"

namespace aes256_ni {
// Internal linkage: the files that include this are compiled for different instruction sets, so
// no out-of-line copy may be shared between them.
namespace {

// (a0, a1, a2, a3) -> (a0, a0^a1, a0^a1^a2, a0^a1^a2^a3): the running XOR of the key expansion.
inline __m128i prefix_xor(__m128i a) {
    a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
    return _mm_xor_si128(a, _mm_slli_si128(a, 8));
}

// Round keys 2i and 2i+1 become 2i+2 and 2i+3. The assist instruction computes
// RotWord(SubWord(last word)) ^ rcon in dword 3 and SubWord(last word) in dword 2.
template <int rcon>
inline void expand_pair(__m128i &even, __m128i &odd) {
    even = _mm_xor_si128(prefix_xor(even), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, rcon), 0xff));
    odd = _mm_xor_si128(prefix_xor(odd), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
}

struct RoundKeys {
    __m128i k[15];
};

inline RoundKeys expand_encryption_keys(const uint8_t key[32]) {
    RoundKeys rk;
    __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
    rk.k[0] = even;
    rk.k[1] = odd;
    expand_pair<0x01>(even, odd), rk.k[2] = even, rk.k[3] = odd;
    expand_pair<0x02>(even, odd), rk.k[4] = even, rk.k[5] = odd;
    expand_pair<0x04>(even, odd), rk.k[6] = even, rk.k[7] = odd;
    expand_pair<0x08>(even, odd), rk.k[8] = even, rk.k[9] = odd;
    expand_pair<0x10>(even, odd), rk.k[10] = even, rk.k[11] = odd;
    expand_pair<0x20>(even, odd), rk.k[12] = even, rk.k[13] = odd;
    rk.k[14] = _mm_xor_si128(prefix_xor(even), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, 0x40), 0xff));
    return rk;
}

// The equivalent inverse cipher's keys (FIPS-197 5.3.5): reversed, InvMixColumns on the middle ones.
inline RoundKeys expand_decryption_keys(const uint8_t key[32]) {
    const RoundKeys ek = expand_encryption_keys(key);
    RoundKeys dk;
    dk.k[0] = ek.k[14];
    for (int i = 1; i < 14; ++i) dk.k[i] = _mm_aesimc_si128(ek.k[14 - i]);
    dk.k[14] = ek.k[0];
    return dk;
}

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(uint8_t *p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }

// `x` must already hold the block XOR round key 0.
inline __m128i encrypt_rounds(__m128i x, const RoundKeys &rk) {
    for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, rk.k[r]);
    return _mm_aesenclast_si128(x, rk.k[14]);
}

// `x` must already hold the block XOR the first decryption key; `last` is the final round key,
// into which the caller may fold the CBC chaining block.
inline __m128i decrypt_rounds(__m128i x, const RoundKeys &dk, __m128i last) {
    for (int r = 1; r < 14; ++r) x = _mm_aesdec_si128(x, dk.k[r]);
    return _mm_aesdeclast_si128(x, last);
}


// CBC encryption, one block after another. The chaining value is kept XORed with round key 0, and
// round key 0 is folded into the last round's key in return, so that only one XOR (with the next
// plaintext) and the 14 rounds lie on the serial path from one block to the next.
class CbcEncryptor {
public:
    CbcEncryptor(const uint8_t key[32], const uint8_t iv[AES256_BLOCK_SIZE])
        : rk_(expand_encryption_keys(key)),
          last_and_first_(_mm_xor_si128(rk_.k[14], rk_.k[0])),
          chain_(_mm_xor_si128(load(iv), rk_.k[0])) {}

    // Encrypts the 16 bytes at `block` in place and chains on.
    void encrypt(uint8_t *block) {
        __m128i x = _mm_xor_si128(chain_, load(block));
        for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, rk_.k[r]);
        chain_ = _mm_aesenclast_si128(x, last_and_first_);
        store(block, _mm_xor_si128(chain_, rk_.k[0]));
    }

    // The last ciphertext block (the IV given, when nothing was encrypted).
    void store_chain(uint8_t iv[AES256_BLOCK_SIZE]) const { store(iv, _mm_xor_si128(chain_, rk_.k[0])); }

private:
    RoundKeys rk_;
    __m128i last_and_first_;
    __m128i chain_;
};

}  // namespace
}  // namespace aes256_ni
