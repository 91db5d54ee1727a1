/*
 * Builds each test input in plain memory and encrypts it as one of the last steps. dfu_image turns
 * a recipe into a payload, a 20-byte header and a 32-byte descriptor, runs the damage hooks at
 * fixed points between these steps, then encrypts descriptor and payload as one stream behind the
 * clear header. The two sealed-file functions differ only in where the IV comes from and share one
 * builder that pads, hashes and encrypts. The order of steps is what gives a test its meaning: a
 * checksum taken after a hook agrees with the damage, one taken before it does not.
 */
#include "reference_images.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <stdexcept>

#include "testsupport/reproducible_oracle.h"

namespace reference {

const uint8_t KEY[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t OTHER_KEY[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

namespace {

void put_le32(Bytes &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void append_le32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t crc(const uint8_t *data, size_t size) {
    return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

Bytes zlib_compress_without_header(const Bytes &data) {
    // compressBound gives the worst case, so the buffer cannot be too small; compress2 then sets
    // `size` to the length really used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    // Drops the two-byte zlib header but keeps the Adler-32 trailer. The zeros then fill the last
    // cipher block: 21 compressed bytes become 19, then 32.
    out.erase(out.begin(), out.begin() + 2);
    while (out.size() % 16 != 0) out.push_back(0);
    return out;
}

}  // namespace

// The size of `data` must be a multiple of 16: padding is off and there is no final call, so a
// partial last block would not be encrypted.
void encrypt_cbc(const uint8_t key[32], const uint8_t iv[16], Bytes &data) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!data.empty()) EVP_EncryptUpdate(ctx, data.data(), &length, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
}

Bytes chunk_sequence(const std::vector<Chunk> &chunks) {
    Bytes out;
    for (const Chunk &chunk : chunks) {
        // The four fields before the data take 16 bytes, so data in multiples of 16 keeps the
        // whole sequence block-aligned without fill. The CRC covers the data alone, not the
        // address or length.
        out.insert(out.end(), {'K', 'S', 'G', 'M'});
        append_le32(out, chunk.address);
        append_le32(out, static_cast<uint32_t>(chunk.data.size()));
        append_le32(out, crc(chunk.data.data(), chunk.data.size()));
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    }
    return out;
}

// The CRC field itself, bytes 0 to 3, is left out of the sum. The image must hold at least those
// four bytes, or the size would wrap.
void fix_image_crc(Bytes &image) { put_le32(image, 0, crc(image.data() + 4, image.size() - 4)); }

Bytes dfu_image(const ImageRecipe &recipe, const uint8_t key[32]) {
    Bytes payload = chunk_sequence(recipe.chunks);
    if (recipe.damage_chunks) recipe.damage_chunks(payload);
    if (recipe.compress) payload = zlib_compress_without_header(payload);
    if (recipe.damage_payload) recipe.damage_payload(payload);

    Bytes header(20, 0);
    for (int i = 0; i < 8; ++i) header[4 + i] = static_cast<uint8_t>("TESTIMG1"[i]);
    header[12] = 0x10, header[13] = 0x01;  // version 1.10
    header[14] = 0x00, header[15] = 0x01;  // format word 0x0100
    // Counts all that follows the header: a payload of 64 bytes gives 96. The descriptor repeats
    // the same number at offset 16.
    put_le32(header, 16, static_cast<uint32_t>(32 + payload.size()));

    Bytes body(32, 0xA5);  // the filler: any bytes
    put_le32(body, 16, static_cast<uint32_t>(32 + payload.size()));
    // Covers header bytes 4 to 19 only, since the image CRC in bytes 0 to 3 is not known until the
    // body is encrypted.
    put_le32(body, 20, crc(header.data() + 4, 16));
    body[24] = static_cast<uint8_t>(recipe.chunk_size), body[25] = static_cast<uint8_t>(recipe.chunk_size >> 8);
    body[26] = recipe.compress ? 1 : 0, body[27] = 0;
    body[28] = body[29] = body[30] = body[31] = 0;
    if (recipe.damage_header) recipe.damage_header(header);
    if (recipe.damage_descriptor) {
        Bytes descriptor(body.begin(), body.end());
        recipe.damage_descriptor(descriptor);
        body = descriptor;
    }
    body.insert(body.end(), payload.begin(), payload.end());
    uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // Runs after every damage hook, so the derivation sees the bytes as they will be encrypted.
    // The first 16 derived bytes become the IV and the rest overwrite the filler at the start of
    // the body.
    if (recipe.reproducible) {
        const Bytes derived = testsupport::image_derivation(Bytes(key, key + 32), header.data(), body.data(),
                                                            body.data() + 32, body.size() - 32);
        std::copy(derived.begin(), derived.begin() + 16, iv);
        std::copy(derived.begin() + 16, derived.end(), body.begin());
    }
    encrypt_cbc(key, iv, body);

    Bytes image = header;
    image.insert(image.end(), body.begin(), body.end());
    // Has to come last, because this CRC covers the encrypted body.
    fix_image_crc(image);
    return image;
}

namespace {

Bytes sealed_file_with_iv(const Bytes &content, const uint8_t key[32], const uint8_t iv[16],
                          const std::function<void(Bytes &)> &damage_plaintext) {
    // Rounds the 4-byte size field plus content up to a whole block (19 is 4 + 15): 12 bytes of
    // content give 16, 13 give 32, and empty content still gives 16.
    const size_t plaintext_size = (content.size() + 19) & ~size_t{15};
    Bytes plain(plaintext_size, 0xFF);
    put_le32(plain, 0, static_cast<uint32_t>(content.size()));
    std::copy(content.begin(), content.end(), plain.begin() + 4);
    if (damage_plaintext) damage_plaintext(plain);
    uint8_t digest[32];
    SHA256(plain.data(), plain.size(), digest);
    // The digest is two whole blocks, so the plaintext stays aligned for the cipher. With the IV
    // in clear in front, a file is 48 bytes longer than its padded plaintext.
    plain.insert(plain.end(), digest, digest + 32);
    encrypt_cbc(key, iv, plain);
    Bytes file(iv, iv + 16);
    file.insert(file.end(), plain.begin(), plain.end());
    return file;
}

}  // namespace

Bytes sealed_file(const Bytes &content, const uint8_t key[32],
                  const std::function<void(Bytes &)> &damage_plaintext) {
    const uint8_t iv[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                            0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    return sealed_file_with_iv(content, key, iv, damage_plaintext);
}

Bytes reproducible_sealed_file(const Bytes &content, const uint8_t key[32]) {
    const Bytes iv = testsupport::sealed_derivation(Bytes(key, key + 32), content);
    return sealed_file_with_iv(content, key, iv.data(), nullptr);
}

}  // namespace reference
