// HMAC-SHA256 of RFC 2104, streaming, and HKDF-SHA256 of RFC 5869 (extract, expand, or both in
// one call), on top of sha256.h. For every key and message the results equal those of any
// conforming implementation.
//
// Ownership: the caller owns the context and every buffer. The module never allocates and keeps
// no global mutable state. One context serves one thread at a time; separate contexts are
// independent.
//
// Key material: a keyed context holds the padded key itself (each SHA-256 context keeps the last
// block it absorbed) and hash states derived from it, either enough to forge MACs under the key.
// hmac_sha256_final wipes the whole context once the MAC is written; a context given up before
// its final call (an error while reading the message, say) must be wiped with hmac_sha256_wipe.
// Every temporary copy the module makes (the padded key, the inner digest, the HKDF blocks and
// pseudorandom key) is wiped before the call returns. Wiping uses a store the compiler may not
// drop as dead.
//
// Timing: the time taken depends on the sizes given, never on the bytes of a key or message.
// The module compares nothing; a caller checking a MAC compares in constant time itself.
//
// Typical use:
//     hmac_sha256_context ctx;
//     hmac_sha256_init(&ctx, key, key_size);
//     hmac_sha256_update(&ctx, data, size);   // repeat for each piece of the message
//     hmac_sha256_final(&ctx, mac);           // 32 bytes; the context is wiped
//
//     hkdf_sha256(salt, salt_size, ikm, ikm_size, info, info_size, okm, okm_size);
#pragma once

#include <cstdint>

#include "submodules/sha256/src/sha256.h"

// The most bytes one HKDF-SHA256 expansion gives: 255 blocks of 32 (RFC 5869 2.3).
inline constexpr uint64_t HKDF_SHA256_MAX_OUTPUT = 255 * 32;

// Caller-owned streaming state of one MAC. Not copyable by assignment: each sha256_context holds
// a pointer into itself, so a copy would write into the original.
struct hmac_sha256_context {
    sha256_context inner;  // SHA-256 of (key block XOR 0x36 bytes), then the message so far
    sha256_context outer;  // SHA-256 of (key block XOR 0x5c bytes); final appends the inner digest
};

// Starts a MAC under the `key_size` bytes at `key`. Any key size, 0 included (then `key` may be
// null): a key longer than 64 bytes is replaced by its SHA-256 digest, a shorter one is padded
// with zero bytes to 64, so keys that differ only by trailing zero bytes up to 64 give the same
// MAC, as RFC 2104 defines. RFC 2104 advises keys of at least 32 bytes. Overwrites every field of
// the context; `key` may be released or changed afterwards.
void hmac_sha256_init(hmac_sha256_context *ctx, const uint8_t *key, uint64_t key_size);

// Appends `size` bytes at `data` to the message. Any size, 0 included (then `data` may be null),
// in any number of calls: the MAC depends only on the concatenated bytes.
void hmac_sha256_update(hmac_sha256_context *ctx, const uint8_t *data, uint64_t size);

// Writes the 32-byte MAC and then wipes the whole context (every byte zero). A shorter MAC, as
// in RFC 4231 test case 5, is the first bytes of this one. `mac` may overlap the key or message
// bytes given earlier, since only the context is read. A new message needs hmac_sha256_init.
void hmac_sha256_final(hmac_sha256_context *ctx, uint8_t mac[32]);

// Sets every byte of the context to zero, with a store the compiler keeps. For a context given up
// before hmac_sha256_final; harmless on one already wiped.
void hmac_sha256_wipe(hmac_sha256_context *ctx);

// The MAC of one message in memory: init, one update, final. `mac` may overlap `key` or `data`.
void hmac_sha256(const uint8_t *key, uint64_t key_size, const uint8_t *data, uint64_t size, uint8_t mac[32]);

// HKDF-Extract: writes the 32-byte pseudorandom key HMAC-SHA256(salt, ikm). A null or empty salt
// stands for 32 zero bytes, as RFC 5869 2.2 says (the two give the same key). `salt` or `ikm` may
// be null when its size is 0; `prk` may overlap either.
void hkdf_sha256_extract(const uint8_t *salt, uint64_t salt_size, const uint8_t *ikm, uint64_t ikm_size,
                         uint8_t prk[32]);

// HKDF-Expand: writes `okm_size` bytes of output keying material derived from the 32-byte
// pseudorandom key `prk` (as hkdf_sha256_extract writes it) and the `info_size` bytes at `info`,
// a label that binds the output to one use. Asking for fewer bytes gives the first bytes of a
// longer output. `info` may be null when `info_size` is 0; `okm` may be null when `okm_size` is
// 0, and then nothing is written.
//
// `prk` is read once before any output is written, so `okm` may overlap it (a key expanded in
// place). `info` is read for every 32-byte block and MUST NOT overlap `okm`.
//
// `okm_size` MUST be at most HKDF_SHA256_MAX_OUTPUT (8160). Anything more is a programming error:
// the process aborts through a failed assertion "okm_size <= HKDF_SHA256_MAX_OUTPUT" on standard
// error before anything is written. The check is compiled into every build.
void hkdf_sha256_expand(const uint8_t prk[32], const uint8_t *info, uint64_t info_size, uint8_t *okm,
                        uint64_t okm_size);

// HKDF in one call: hkdf_sha256_extract, then hkdf_sha256_expand of its key, which stays inside
// the call and is wiped. The rules on null pointers and sizes are those of the two steps; `okm`
// may overlap `salt` or `ikm` (both are read before any output is written) but not `info`.
void hkdf_sha256(const uint8_t *salt, uint64_t salt_size, const uint8_t *ikm, uint64_t ikm_size, const uint8_t *info,
                 uint64_t info_size, uint8_t *okm, uint64_t okm_size);
