// The bytes that --reproducible derives in place of random ones: the IV and descriptor filler of a
// DFU image (flashwrap) and the IV of a sealed file (sealfile). Equal inputs and key give equal
// bytes, and so equal files; any other input gives unrelated values. flashcheck recomputes them
// to tell whether a file was made this way.
//
// The derivation, for another implementation to recompute:
//   derived key  HKDF-SHA256 (RFC 5869) with an empty salt, the key file's 32 bytes as input
//                keying material, the label below as info, 32 bytes of output. The AES key itself
//                is never an HMAC key, and each kind of file has its own label, so the two uses
//                never share a key.
//   DFU image    HMAC-SHA256 under the derived key of, in this order:
//                  header bytes 4 to 19      magic, version, format word, size (16 bytes)
//                  descriptor bytes 16 to 31 size, header CRC, chunk size, flags, zero (16 bytes)
//                  the payload               the n bytes as stored, compressed and padded when
//                                            compressed, before encryption
//                The MAC's first 16 bytes are the IV, its last 16 bytes the descriptor's filler.
//   sealed file  HMAC-SHA256 under the derived key of the input's size as 8 bytes little-endian,
//                then the input's bytes. The MAC's first 16 bytes are the IV.
//
// What it costs: whoever sees two such files learns whether their inputs were identical, and
// nothing more; with random bytes they learn nothing at all.
//
// HMAC-SHA256 and HKDF-SHA256 are libcrypto's (EVP_MAC "HMAC", EVP_KDF "HKDF"). The MAC's
// state lives in libcrypto, which allocates it and wipes it when it is freed; the derived key is
// wiped before each start function returns. libcrypto fails here only when it cannot allocate
// (both algorithms are built into it): that ends the process like any other exhausted memory,
// with a line on standard error and abort().
//
// Use:
//     reproducible_mac mac;
//     reproducible_image_start(&mac, key, header, descriptor);
//     reproducible_mac_update(&mac, payload, n);     // in as many pieces as wanted
//     uint8_t derived[32];
//     reproducible_mac_final(&mac, derived);         // IV: derived[0..15], filler: derived[16..31]
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

inline constexpr char REPRODUCIBLE_IMAGE_LABEL[] = "fwtools reproducible DFU image";
inline constexpr char REPRODUCIBLE_SEALED_LABEL[] = "fwtools reproducible sealed file";

// One MAC in progress: libcrypto's context, keyed (key material) from a start function until
// reproducible_mac_final or reproducible_mac_free. Null when nothing is in progress.
struct reproducible_mac {
    EVP_MAC_CTX *context = nullptr;
};

// Starts the MAC of a DFU image under the key derived from `key` (the key file's 32 bytes):
// absorbs bytes 4 to 19 of the 20-byte `header` and bytes 16 to 31 of the 32-byte plain
// `descriptor` (its filler, bytes 0 to 15, is not read). The caller adds the payload. `mac`
// MUST hold no MAC in progress.
void reproducible_image_start(reproducible_mac *mac, const uint8_t key[32], const uint8_t header[20],
                              const uint8_t descriptor[32]);

// Starts the MAC of a sealed file's input of `input_size` bytes under the key derived from `key`
// (the key file's 32 bytes): absorbs the size. The caller adds exactly `input_size` bytes.
void reproducible_sealed_start(reproducible_mac *mac, const uint8_t key[32], uint64_t input_size);

// Appends `size` bytes at `data` (null when size is 0) to the MAC in progress.
void reproducible_mac_update(reproducible_mac *mac, const uint8_t *data, size_t size);

// Writes the 32-byte MAC and frees the context: `mac` holds nothing afterwards.
void reproducible_mac_final(reproducible_mac *mac, uint8_t out[32]);

// Frees a MAC given up before its end (a read error); does nothing when none is in progress.
void reproducible_mac_free(reproducible_mac *mac);
