/*
 * Recomputes the MAC that a reproducible file's IV derives from and compares it with what the file
 * holds. A constructor starts the MAC and keeps the 16 expected bytes, add feeds it the plaintext
 * in order, and finish compares the result. The two file functions drive this from a ByteSource
 * through decrypt_pieces, which continues the CBC chain of the context it is given.
 */
#include "reproducible.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/dfu_format.h"
#include "common/key_memory.h"
#include "common/reproducible_iv.h"
#include "common/sealed_format.h"
#include "submodules/aes256/src/aes256.h"

ReproducibleCheck::ReproducibleCheck(const AesKey &key, const uint8_t header[20], const uint8_t descriptor[32])
    : image_(true) {
    reproducible_image_start(&mac_, key.data(), header, descriptor);
    std::memcpy(expected_, descriptor, 16);
}

ReproducibleCheck::ReproducibleCheck(const AesKey &key, const uint8_t iv[16], uint64_t content_size)
    : image_(false) {
    reproducible_sealed_start(&mac_, key.data(), content_size);
    std::memcpy(expected_, iv, 16);
}

ReproducibleCheck::~ReproducibleCheck() { reproducible_mac_free(&mac_); }

void ReproducibleCheck::add(std::span<const uint8_t> piece) {
    reproducible_mac_update(&mac_, piece.data(), piece.size());
}

bool ReproducibleCheck::finish() {
    uint8_t derived[32];
    reproducible_mac_final(&mac_, derived);
    // An image's two halves are folded into one, so 0x5A in byte 0 and 0x0F in byte 16 give 0x55;
    // for a sealed file the first 16 bytes are compared as they are.
    if (image_)
        for (size_t i = 0; i < 16; ++i) derived[i] ^= derived[16 + i];
    return std::memcmp(derived, expected_, 16) == 0;
}

namespace {

// A multiple of the 16-byte AES block, so that a step never splits a block.
constexpr size_t READ_STEP = size_t{1} << 20;

// Decrypts `size` bytes of `file` from `offset` on, continuing the chain in `aes`, and hands
// them to `take` a block at a time.
template <typename Take>
void decrypt_pieces(ByteSource &file, uint64_t offset, uint64_t size, aes256_context &aes,
                    Take take) {
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(READ_STEP, size)));
    for (uint64_t done = 0; done < size;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(READ_STEP, size - done));
        file.read(offset + done, block.data(), step);
        aes256_decrypt_cbc(&aes, block.data(), step);
        take(std::span<const uint8_t>(block.data(), step));
        done += step;
    }
    wipe_key_material(block.data(), block.size());
}

}  // namespace

bool dfu_image_is_reproducible(ByteSource &image, const AesKey &key) {
    uint8_t prefix[IMAGE_PREFIX_SIZE];
    image.read(0, prefix, sizeof prefix);
    aes256_context aes;
    const WipeOnExit wipe_aes(aes);
    aes256_set_key(&aes, key.data());
    aes256_set_iv(&aes, nullptr);  // as DfuImage::decrypt: the image stores no IV
    uint8_t *const descriptor = prefix + IMAGE_HEADER_SIZE;
    aes256_decrypt_cbc(&aes, descriptor, IMAGE_DESCRIPTOR_SIZE);
    // Must come before the wipe: the constructor reads the decrypted descriptor.
    ReproducibleCheck check(key, prefix, descriptor);
    wipe_key_material(descriptor, IMAGE_DESCRIPTOR_SIZE);
    // The context has just decrypted the descriptor, so the payload's first block chains on from
    // it; a context started afresh would garble that block.
    decrypt_pieces(image, IMAGE_PREFIX_SIZE, image.size() - IMAGE_PREFIX_SIZE, aes,
                   [&](std::span<const uint8_t> piece) { check.add(piece); });
    return check.finish();
}

bool sealed_file_is_reproducible(ByteSource &sealed, const AesKey &key, uint64_t content_size) {
    uint8_t iv[SEALED_IV_SIZE];
    sealed.read(0, iv, sizeof iv);
    aes256_context aes;
    const WipeOnExit wipe_aes(aes);
    aes256_set_key(&aes, key.data());
    aes256_set_iv(&aes, iv);
    ReproducibleCheck check(key, iv, content_size);
    // The plaintext is the size field, the content, then the fill: only the content counts.
    uint64_t skip = SEALED_SIZE_FIELD_SIZE, left = content_size;
    // With a 4-byte size field, 20 bytes of content lie in 32 of plaintext: 4 are skipped, 20
    // taken and 8 of fill left out. Both counters live outside the lambda, as the content may span
    // several pieces.
    decrypt_pieces(sealed, SEALED_IV_SIZE, sealed_plain_size(content_size), aes,
                   [&](std::span<const uint8_t> piece) {
                       const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip, piece.size()));
                       skip -= skipped;
                       piece = piece.subspan(skipped);
                       const size_t taken = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
                       check.add(piece.first(taken));
                       left -= taken;
                   });
    return check.finish();
}
