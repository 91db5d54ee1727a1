// What --reproducible derives, computed apart from the programs with OpenSSL's HKDF-SHA256 and
// HMAC-SHA256 from the published description: a derived key (HKDF, empty salt, the key file's
// 32 bytes, a label naming the use), then an HMAC of the file's fields and content under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_bytes.h"

namespace testsupport {

// The 32-byte MAC of a DFU image: its IV (bytes 0 to 15) and descriptor filler (16 to 31).
// `header`: the image's 20 header bytes; `descriptor`: its 32 plain descriptor bytes (the filler
// is not read); `payload`: the n plain payload bytes.
Bytes image_derivation(const Bytes &key, const uint8_t *header, const uint8_t *descriptor,
                       const uint8_t *payload, size_t n);

// The 16-byte IV of a sealed file of `input`.
Bytes sealed_derivation(const Bytes &key, const Bytes &input);

}  // namespace testsupport
