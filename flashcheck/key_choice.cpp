#include "key_choice.h"

#include <algorithm>
#include <cstring>

#include "aes256.h"
#include "byte_order.h"
#include "dfu_image.h"
#include "image_crc32.h"
#include "key_memory.h"
#include "sha256.h"

namespace {

constexpr size_t IV_SIZE = 16;
constexpr size_t DIGEST_SIZE = 32;

}  // namespace

KeyFit dfu_key_fit(std::span<const uint8_t> file, const AesKey &key) {
    uint8_t descriptor[IMAGE_DESCRIPTOR_SIZE];
    std::memcpy(descriptor, file.data() + IMAGE_HEADER_SIZE, sizeof descriptor);
    aes256_context aes;
    aes256_set_key(&aes, key.data());
    aes256_set_iv(&aes, nullptr);
    aes256_decrypt_cbc(&aes, descriptor, sizeof descriptor);
    wipe_key_material(&aes, sizeof aes);
    const bool size_ok = load_le32(descriptor + 16) == load_le32(file.data() + 16);
    const bool crc_ok =
        load_le32(descriptor + 20) == image_crc32(file.data() + 4, IMAGE_HEADER_SIZE - 4, 0);
    wipe_key_material(descriptor, sizeof descriptor);
    return size_ok && crc_ok ? KeyFit::opens : size_ok || crc_ok ? KeyFit::partly : KeyFit::none;
}

KeyFit sealed_key_fit(std::span<const uint8_t> file, const AesKey &key) {
    const size_t plaintext = file.size() - IV_SIZE - DIGEST_SIZE;
    aes256_context aes;
    aes256_set_key(&aes, key.data());
    aes256_set_iv(&aes, file.data());
    sha256_context sha;
    sha256_init(&sha);
    constexpr size_t STEP = size_t{64} << 10;
    std::vector<uint8_t> scratch(std::min(STEP, plaintext));
    uint8_t size_field[4] = {};
    for (size_t done = 0; done < plaintext;) {
        const size_t step = std::min(STEP, plaintext - done);
        std::memcpy(scratch.data(), file.data() + IV_SIZE + done, step);
        aes256_decrypt_cbc(&aes, scratch.data(), step);
        sha256_update(&sha, scratch.data(), step);
        if (done == 0) std::memcpy(size_field, scratch.data(), 4);
        done += step;
    }
    uint8_t stored[DIGEST_SIZE];
    std::memcpy(stored, file.data() + IV_SIZE + plaintext, DIGEST_SIZE);
    aes256_decrypt_cbc(&aes, stored, DIGEST_SIZE);
    wipe_key_material(&aes, sizeof aes);
    wipe_key_material(scratch.data(), scratch.size());
    uint8_t digest[DIGEST_SIZE];
    sha256_final(&sha, digest);
    uint8_t difference = 0;  // in constant time, as the sealed reader compares
    for (size_t i = 0; i < DIGEST_SIZE; ++i) difference |= digest[i] ^ stored[i];
    if (difference == 0) return KeyFit::opens;
    const uint64_t size = load_le32(size_field);
    const bool size_fits = size + 4 <= plaintext && ((size + 19) & ~uint64_t{15}) == plaintext;
    return size_fits ? KeyFit::partly : KeyFit::none;
}
