// Whether a file was made with --reproducible: its IV (and a DFU image's descriptor filler) is what
// the derivation of common/reproducible_iv.h gives for its content and the key, rather than random.
// A random file passes by chance with probability 2^-128.
//
// A DFU image does not store its IV. Decrypted with an all-zero IV, as DfuImage::decrypt does,
// the descriptor's first 16 bytes come out as the IV XOR the filler; an image is reproducible
// when the two halves of the derived MAC XOR to those bytes.
//
// ReproducibleCheck recomputes the MAC as the payload or the content passes; the two functions
// below are the one call for a file read through a ByteSource, a block at a time.
#pragma once

#include <cstdint>
#include <span>

#include "byte_source.h"
#include "common/key_file.h"
#include "common/reproducible_iv.h"

class ReproducibleCheck {
public:
    // A DFU image: `header` its 20 plain bytes, `descriptor` its 32 bytes decrypted with an
    // all-zero IV. add() takes the decrypted payload, as stored (compressed when compressed).
    ReproducibleCheck(const AesKey &key, const uint8_t header[20], const uint8_t descriptor[32]);
    // A sealed file: `iv` its first 16 bytes, `content_size` the original file's size. add()
    // takes the original bytes.
    ReproducibleCheck(const AesKey &key, const uint8_t iv[16], uint64_t content_size);
    // Frees the MAC's keyed state.
    ~ReproducibleCheck();
    ReproducibleCheck(const ReproducibleCheck &) = delete;
    ReproducibleCheck &operator=(const ReproducibleCheck &) = delete;

    // The next piece of the payload or content, in order.
    void add(std::span<const uint8_t> piece);
    // Whether the file is reproducible; call once, after the last piece.
    bool finish();

private:
    reproducible_mac mac_;
    uint8_t expected_[16];  // the IV, or the IV XOR the filler of a DFU image
    bool image_;
};

// Each reads its file once more, decrypting it in blocks of 1 MiB under `key`, which must be the
// key the file was checked with (a DFU image whose frame and descriptor passed; a sealed file
// whose digest matched and whose original size is `content_size`).
bool dfu_image_is_reproducible(ByteSource &image, const AesKey &key);
bool sealed_file_is_reproducible(ByteSource &sealed, const AesKey &key, uint64_t content_size);
