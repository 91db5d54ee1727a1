#include "reproducible.h"

#include <cstring>

#include "common/dfu_format.h"
#include "sealfile/reproducible_iv.h"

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

ReproducibleCheck::~ReproducibleCheck() { hmac_sha256_wipe(&mac_); }

void ReproducibleCheck::add(std::span<const uint8_t> piece) {
    hmac_sha256_update(&mac_, piece.data(), piece.size());
}

bool ReproducibleCheck::finish() {
    uint8_t derived[32];
    hmac_sha256_final(&mac_, derived);
    if (image_)
        for (size_t i = 0; i < 16; ++i) derived[i] ^= derived[16 + i];
    return std::memcmp(derived, expected_, 16) == 0;
}

bool dfu_image_is_reproducible(std::span<const uint8_t> image, const AesKey &key) {
    const uint8_t *descriptor = image.data() + IMAGE_HEADER_SIZE;
    ReproducibleCheck check(key, image.data(), descriptor);
    check.add(image.subspan(IMAGE_PREFIX_SIZE));
    return check.finish();
}

bool sealed_file_is_reproducible(const SealedFile &sealed, const AesKey &key) {
    ReproducibleCheck check(key, sealed.iv().data(), sealed.content().size());
    check.add(sealed.content());
    return check.finish();
}
