/*
 * Moves the three image records between structs and file bytes one field at a time, so that
 * neither struct padding nor the host's byte order reaches the file. Each encode and its decode
 * spell out the same offsets separately, so a change to one must be made in the other as well.
 */
#include "dfu_format.h"

#include <cstring>

#include "byte_order.h"

void encode_image_header(const ImageHeader &header, uint8_t out[IMAGE_HEADER_SIZE]) {
    store_le32(out, header.image_crc);
    std::memcpy(out + 4, header.magic.data(), header.magic.size());
    // Low byte first: version 0x0110 is written as 10 at offset 12 and 01 at offset 13.
    store_le16(out + 12, header.version);
    store_le16(out + 14, header.format_word);
    store_le32(out + 16, header.size);
}

ImageHeader decode_image_header(const uint8_t in[IMAGE_HEADER_SIZE]) {
    ImageHeader header;
    header.image_crc = load_le32(in);
    std::memcpy(header.magic.data(), in + 4, header.magic.size());
    header.version = load_le16(in + 12);
    header.format_word = load_le16(in + 14);
    header.size = load_le32(in + 16);
    return header;
}

void encode_image_descriptor(const ImageDescriptor &descriptor, uint8_t out[IMAGE_DESCRIPTOR_SIZE]) {
    std::memcpy(out, descriptor.filler.data(), DESCRIPTOR_FILLER_SIZE);
    store_le32(out + 16, descriptor.size);
    store_le32(out + 20, descriptor.header_crc);
    store_le16(out + 24, descriptor.chunk_size);
    store_le16(out + 26, descriptor.flags);
    store_le32(out + 28, descriptor.reserved);
}

ImageDescriptor decode_image_descriptor(const uint8_t in[IMAGE_DESCRIPTOR_SIZE]) {
    ImageDescriptor descriptor;
    std::memcpy(descriptor.filler.data(), in, DESCRIPTOR_FILLER_SIZE);
    descriptor.size = load_le32(in + 16);
    descriptor.header_crc = load_le32(in + 20);
    descriptor.chunk_size = load_le16(in + 24);
    descriptor.flags = load_le16(in + 26);
    descriptor.reserved = load_le32(in + 28);
    return descriptor;
}

void encode_chunk_header(const ChunkHeader &header, uint8_t out[CHUNK_HEADER_SIZE]) {
    // CHUNK_MAGIC is an array of four characters, not a string, so sizeof is 4 and no terminator
    // is copied.
    std::memcpy(out, CHUNK_MAGIC, sizeof CHUNK_MAGIC);
    store_le32(out + 4, header.address);
    store_le32(out + 8, header.length);
    store_le32(out + 12, header.crc);
}

bool decode_chunk_header(const uint8_t in[CHUNK_HEADER_SIZE], ChunkHeader &header) {
    if (std::memcmp(in, CHUNK_MAGIC, sizeof CHUNK_MAGIC) != 0) return false;
    // The values are matched to fields by declaration order, so reordering ChunkHeader's members
    // would silently swap them.
    header = {load_le32(in + 4), load_le32(in + 8), load_le32(in + 12)};
    return true;
}
