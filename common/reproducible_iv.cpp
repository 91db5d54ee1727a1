#include "reproducible_iv.h"

#include <cstring>

#include "common/dfu_format.h"

namespace {

// HMAC keyed with the key HKDF derives from `key` for `label` (a string literal).
template <size_t N>
void start_mac(hmac_sha256_context *mac, const uint8_t key[32], const char (&label)[N]) {
    uint8_t derived[32];
    hkdf_sha256(nullptr, 0, key, 32, reinterpret_cast<const uint8_t *>(label), N - 1, derived, sizeof derived);
    hmac_sha256_init(mac, derived, sizeof derived);
    explicit_bzero(derived, sizeof derived);
}

}  // namespace

void reproducible_image_start(hmac_sha256_context *mac, const uint8_t key[32], const uint8_t header[20],
                              const uint8_t descriptor[32]) {
    start_mac(mac, key, REPRODUCIBLE_IMAGE_LABEL);
    // The header CRC's bytes, then the descriptor's after its filler.
    hmac_sha256_update(mac, header + IMAGE_CRC_START, HEADER_CRC_SIZE);
    hmac_sha256_update(mac, descriptor + DESCRIPTOR_FILLER_SIZE, IMAGE_DESCRIPTOR_SIZE - DESCRIPTOR_FILLER_SIZE);
}

void reproducible_sealed_start(hmac_sha256_context *mac, const uint8_t key[32], uint64_t input_size) {
    start_mac(mac, key, REPRODUCIBLE_SEALED_LABEL);
    uint8_t size[8];
    for (int i = 0; i < 8; ++i) size[i] = uint8_t(input_size >> (8 * i));
    hmac_sha256_update(mac, size, sizeof size);
}
