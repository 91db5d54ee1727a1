/*
 * Grades keys against a file by trial decryption, and holds the keys a run was given. The two fit
 * functions read through the ByteSource into buffers of their own. pick_key hands one of them to
 * choose_key, which calls it key by key until one opens the input. The Keys object must outlive
 * the key reference that pick_key returns.
 */
#include "key_choice.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/dfu_format.h"
#include "common/image_crc32.h"
#include "common/key_memory.h"
#include "common/sealed_format.h"
#include "key_check_value.h"
#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

KeyFit dfu_key_fit(ByteSource &file, const AesKey &key) {
    uint8_t prefix[IMAGE_PREFIX_SIZE];
    file.read(0, prefix, sizeof prefix);
    uint8_t *const bytes = prefix + IMAGE_HEADER_SIZE;
    aes256_context aes;
    aes256_set_key(&aes, key.data());
    aes256_set_iv(&aes, nullptr);  // only the filler, the first block, depends on the IV
    aes256_decrypt_cbc(&aes, bytes, IMAGE_DESCRIPTOR_SIZE);
    wipe_key_material(&aes, sizeof aes);
    const ImageDescriptor descriptor = decode_image_descriptor(bytes);
    wipe_key_material(bytes, IMAGE_DESCRIPTOR_SIZE);
    // The header is stored in the clear, so these bytes are still as read; the wipe above covers
    // only the descriptor.
    const ImageHeader header = decode_image_header(prefix);
    const bool size_ok = descriptor.size == header.size;
    const bool crc_ok =
        descriptor.header_crc == image_crc32(prefix + IMAGE_CRC_START, HEADER_CRC_SIZE, 0);
    return size_ok && crc_ok ? KeyFit::opens : size_ok || crc_ok ? KeyFit::partly : KeyFit::none;
}

KeyFit sealed_key_fit(ByteSource &file, const AesKey &key) {
    const uint64_t plaintext = file.size() - SEALED_IV_SIZE - SEALED_DIGEST_SIZE;
    uint8_t iv[SEALED_IV_SIZE];
    file.read(0, iv, sizeof iv);
    aes256_context aes;
    aes256_set_key(&aes, key.data());
    aes256_set_iv(&aes, iv);
    sha256_context sha;
    sha256_init(&sha);
    // A multiple of the 16-byte AES block, so each piece decrypts whole and the chain carries on:
    // 100,000 bytes go as 65,536 and 34,464.
    constexpr size_t STEP = size_t{64} << 10;
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min<uint64_t>(STEP, plaintext)));
    uint8_t size_field[SEALED_SIZE_FIELD_SIZE] = {};
    for (uint64_t done = 0; done < plaintext;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(STEP, plaintext - done));
        file.read(SEALED_IV_SIZE + done, scratch.data(), step);
        aes256_decrypt_cbc(&aes, scratch.data(), step);
        sha256_update(&sha, scratch.data(), step);
        // The next piece overwrites the scratch buffer, so the size field is saved from the first.
        if (done == 0) std::memcpy(size_field, scratch.data(), sizeof size_field);
        done += step;
    }
    uint8_t stored[SEALED_DIGEST_SIZE];
    file.read(SEALED_IV_SIZE + plaintext, stored, SEALED_DIGEST_SIZE);
    // The digest continues the plaintext's CBC chain, so this context can decrypt it only after
    // the last piece.
    aes256_decrypt_cbc(&aes, stored, SEALED_DIGEST_SIZE);
    wipe_key_material(&aes, sizeof aes);
    wipe_key_material(scratch.data(), scratch.size());
    uint8_t digest[SEALED_DIGEST_SIZE];
    sha256_final(&sha, digest);
    uint8_t difference = 0;  // in constant time, as the sealed reader compares
    for (size_t i = 0; i < SEALED_DIGEST_SIZE; ++i) difference |= digest[i] ^ stored[i];
    if (difference == 0) return KeyFit::opens;
    const uint64_t size = load_le32(size_field);
    return sealed_plain_size(size) == plaintext ? KeyFit::partly : KeyFit::none;
}

Keys::Keys(const std::vector<std::string> &files, CheckReport &report) : files_(files) {
    keys_.reserve(files.size());  // never moved: no copy is left behind unwiped
    for (const std::string &name : files) {
        File file(name.c_str(), "rb");
        bool holds_text = false;
        keys_.push_back(read_key_file(file, KEY_FILE_SIZE_ERROR, &holds_text));
        if (holds_text) ++report.text_keys;
    }
}

Keys::~Keys() {
    for (AesKey &key : keys_) wipe_key_material(key.data(), key.size());
}

// The index is not checked and must be below size(); the check value is computed anew on each
// call.
KeyName Keys::name(size_t index) const { return {files_[index], key_check_value(keys_[index])}; }
