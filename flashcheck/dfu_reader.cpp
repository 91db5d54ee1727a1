#include "dfu_reader.h"

#undef NDEBUG
#include <cassert>
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include <zlib.h>

#include "common/byte_order.h"
#include "common/key_memory.h"
#include "common/raise_error.h"
#include "flashwrap/image_crc32.h"
#include "submodules/aes256/src/aes256.h"

bool has_dfu_image_size_field(std::span<const uint8_t> file) {
    return file.size() >= IMAGE_PREFIX_SIZE &&
           decode_image_header(file.data()).size == file.size() - IMAGE_HEADER_SIZE;
}

bool looks_like_dfu_image(std::span<const uint8_t> file) {
    if (!has_dfu_image_size_field(file)) return false;
    const ImageHeader header = decode_image_header(file.data());
    return header.image_crc ==
           image_crc32(file.data() + IMAGE_CRC_START, file.size() - IMAGE_CRC_START, 0);
}

DfuImage::DfuImage(std::span<uint8_t> file) : file_(file) {
    if (file.size() < IMAGE_HEADER_SIZE)
        raise_check_failure("the file is too short for a DFU image header (%zu bytes)", file.size());
    header_ = decode_image_header(file.data());
}

void DfuImage::check_frame() {
    assert(step_ == Step::header);
    const size_t after_header = file_.size() - IMAGE_HEADER_SIZE;
    if (file_.size() < IMAGE_PREFIX_SIZE)
        raise_check_failure("the file is too short for a DFU image (%zu bytes)", file_.size());
    if (header_.size != after_header)
        raise_check_failure("the header size field (%u) does not match the file (%zu bytes after "
                            "the header)", header_.size, after_header);
    if (payload_size() % 16 != 0)
        raise_check_failure("the payload (%zu bytes) is not a whole number of AES blocks",
                            payload_size());
    if (header_.format_word != IMAGE_FORMAT_WORD)
        raise_check_failure("unknown image format word %04Xh", header_.format_word);
    const uint32_t computed =
        image_crc32(file_.data() + IMAGE_CRC_START, file_.size() - IMAGE_CRC_START, 0);
    if (computed != header_.image_crc)
        raise_check_failure("image CRC mismatch (stored %08Xh, computed %08Xh)",
                            header_.image_crc, computed);
    step_ = Step::frame;
}

void DfuImage::decrypt(const uint8_t key[32]) {
    assert(step_ == Step::frame);
    // Any IV will do: only the descriptor's first block, random filler, depends on it.
    {
        aes256_context aes;
        const WipeOnExit wipe_aes(aes);  // no key schedule left behind
        aes256_set_key(&aes, key);
        aes256_set_iv(&aes, nullptr);
        aes256_decrypt_cbc(&aes, file_.data() + IMAGE_HEADER_SIZE, file_.size() - IMAGE_HEADER_SIZE);
    }
    descriptor_ = decode_image_descriptor(file_.data() + IMAGE_HEADER_SIZE);

    const uint32_t header_crc = image_crc32(file_.data() + IMAGE_CRC_START, HEADER_CRC_SIZE, 0);
    const bool size_ok = descriptor_.size == header_.size;
    const bool crc_ok = descriptor_.header_crc == header_crc;
    if (!size_ok && !crc_ok) raise_check_failure("wrong key or corrupted image");
    if (!size_ok)
        raise_check_failure("the descriptor size field (%u) does not match the header (%u)",
                            descriptor_.size, header_.size);
    if (!crc_ok)
        raise_check_failure("header CRC mismatch (stored %08Xh, computed %08Xh)",
                            descriptor_.header_crc, header_crc);
    if ((descriptor_.flags & ~IMAGE_FLAG_COMPRESSED) != 0)
        raise_check_failure("unknown image flags %04Xh", descriptor_.flags);
    if (descriptor_.reserved != 0) raise_check_failure("the descriptor's reserved bytes are not zero");
    // The packer takes chunk sizes of 16 to 65520 in steps of 16, and 0 for none: a device may
    // size its chunk buffer from this field.
    if (descriptor_.chunk_size % 16 != 0)
        raise_check_failure("the chunk size %Xh is not a multiple of 16", descriptor_.chunk_size);
    step_ = Step::decrypted;
}

bool DfuImage::is_compressed() const {
    assert(step_ >= Step::decrypted);
    return (descriptor_.flags & IMAGE_FLAG_COMPRESSED) != 0;
}

void DfuImage::inflate_payload(ChunkData data) {
    const std::span<const uint8_t> stored(file_.data() + IMAGE_PREFIX_SIZE, payload_size());
    if (stored.empty()) raise_check_failure("the ZLIB stream ends early");

    z_stream z{};
    // The stored stream has no zlib header: inflate it as raw deflate data and check the
    // Adler-32 trailer here.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) raise_check_failure("ZLIB error");
    struct Guard {
        z_stream *z;
        ~Guard() { inflateEnd(z); }
    } guard{&z};

    // The stream is inflated a step at a time and each step walked at once, so a stream is
    // refused at its first bad chunk header, and memory grows only with the bytes inflated (or
    // not at all when they are dropped).
    constexpr size_t STEP = size_t{1} << 20;
    std::vector<uint8_t> window(data == ChunkData::drop ? STEP : 0);
    z.next_in = const_cast<Bytef *>(stored.data());
    z.avail_in = static_cast<uInt>(stored.size());  // the payload is below 4 GiB
    uint64_t produced = 0;
    uLong adler = adler32(0, nullptr, 0);
    for (;;) {
        uint8_t *out = data == ChunkData::keep ? inflated_.room(STEP) : window.data();
        z.next_out = out;
        z.avail_out = static_cast<uInt>(STEP);
        const int result = inflate(&z, Z_NO_FLUSH);
        const size_t made = STEP - z.avail_out;
        if (produced + made > MAX_CHUNK_SEQUENCE)
            raise_check_failure("the ZLIB stream inflates past %llu bytes",
                                static_cast<unsigned long long>(MAX_CHUNK_SEQUENCE));
        adler = adler32(adler, out, static_cast<uInt>(made));
        walk({out, made}, 0);
        produced += made;
        if (data == ChunkData::keep) inflated_.append(made);
        if (result == Z_STREAM_END) break;
        // Output room is always left, so no progress or a spent input means a cut stream.
        if (result == Z_BUF_ERROR || (result == Z_OK && z.avail_in == 0 && z.avail_out != 0))
            raise_check_failure("the ZLIB stream ends early");
        if (result == Z_DATA_ERROR)
            raise_check_failure("the ZLIB stream is corrupt (%s)", z.msg ? z.msg : "bad data");
        if (result != Z_OK) raise_check_failure("ZLIB error");
    }
    end_walk();
    sequence_size_ = produced;
    if (data == ChunkData::keep) sequence_ = inflated_.bytes();

    const size_t used = stored.size() - z.avail_in;
    const size_t rest = z.avail_in;
    if (rest < 4) raise_check_failure("the ZLIB stream ends early");
    const uint32_t stored_adler = load_be32(stored.data() + used);
    if (stored_adler != adler)
        raise_check_failure("ZLIB Adler-32 mismatch (stored %08Xh, computed %08Xh)", stored_adler,
                            static_cast<uint32_t>(adler));
    const size_t padding = rest - 4;
    bool zero = padding < 16;
    for (size_t i = used + 4; zero && i < stored.size(); ++i) zero = stored[i] == 0;
    if (!zero)
        raise_check_failure("the ZLIB stream is followed by %zu bytes that are not its padding",
                            padding);
}

void DfuImage::walk(std::span<const uint8_t> piece, uint64_t total) {
    Walk &w = walk_;
    while (!piece.empty()) {
        size_t taken;
        if (w.data_left == 0) {
            if (w.header_bytes == 0) w.header_offset = w.offset;
            taken = std::min(CHUNK_HEADER_SIZE - w.header_bytes, piece.size());
            std::memcpy(w.header + w.header_bytes, piece.data(), taken);
            w.header_bytes += taken;
            w.offset += taken;
            if (w.header_bytes == CHUNK_HEADER_SIZE) start_chunk(total);
        } else {
            taken = static_cast<size_t>(std::min<uint64_t>(w.data_left, piece.size()));
            w.crc = image_crc32(piece.data(), taken, w.crc);
            w.data_left -= taken;
            w.offset += taken;
            if (w.data_left == 0) {
                ImageChunk &chunk = chunks_.back();
                chunk.computed_crc = w.crc;
                chunk.crc_ok = w.crc == chunk.crc;
            }
        }
        piece = piece.subspan(taken);
    }
}

void DfuImage::start_chunk(uint64_t total) {
    Walk &w = walk_;
    const size_t index = chunks_.size();
    w.header_bytes = 0;
    ChunkHeader header;
    if (!decode_chunk_header(w.header, header))
        raise_check_failure("chunk %zu (offset %" PRIX64 "h): bad chunk magic", index,
                            w.header_offset);
    const ImageChunk chunk{header.address, header.length, header.crc, false,
                           static_cast<size_t>(w.offset), 0};
    if (chunk.length == 0 || chunk.length % 16 != 0)
        raise_check_failure("chunk %zu at %08Xh: length %Xh is not a non-zero multiple of 16",
                            index, chunk.address, chunk.length);
    if (total != 0 && chunk.length > total - w.offset)
        raise_check_failure("chunk %zu at %08Xh: length %Xh runs past the payload", index,
                            chunk.address, chunk.length);
    const uint32_t chunk_size = descriptor_.chunk_size;
    if (chunk_size != 0 && chunk.length > chunk_size)
        raise_check_failure("chunk %zu at %08Xh: length %Xh exceeds the chunk size %Xh", index,
                            chunk.address, chunk.length, chunk_size);
    if (chunk.address % 16 != 0)
        raise_check_failure("chunk %zu at %08Xh: the address is not a multiple of 16", index,
                            chunk.address);
    if (uint64_t{chunk.address} + chunk.length > uint64_t{1} << 32)
        raise_check_failure("chunk %zu at %08Xh: data runs past address FFFFFFFFh", index,
                            chunk.address);
    chunks_.push_back(chunk);
    w.data_left = chunk.length;
    w.crc = 0;
}

void DfuImage::end_walk() {
    const Walk &w = walk_;
    if (w.header_bytes != 0)
        raise_check_failure("chunk %zu (offset %" PRIX64 "h): truncated header", chunks_.size(),
                            w.header_offset);
    if (w.data_left != 0) {
        const ImageChunk &chunk = chunks_.back();
        raise_check_failure("chunk %zu at %08Xh: length %Xh runs past the payload",
                            chunks_.size() - 1, chunk.address, chunk.length);
    }
}

void DfuImage::read_chunks(ChunkData data) {
    // A second call walks the sequence again (to keep what a first call dropped).
    assert(step_ == Step::decrypted || step_ == Step::walked);
    chunks_.clear();
    walk_ = Walk{};
    if (is_compressed()) {
        inflate_payload(data);
    } else {
        sequence_ = std::span<const uint8_t>(file_.data() + IMAGE_PREFIX_SIZE, payload_size());
        sequence_size_ = sequence_.size();
        walk(sequence_, sequence_.size());
        end_walk();
    }
    step_ = Step::walked;
}

std::span<const uint8_t> DfuImage::chunk_data(const ImageChunk &chunk) const {
    assert(step_ == Step::walked && sequence_.size() == sequence_size_);
    return sequence_.subspan(chunk.data_offset, chunk.length);
}

void DfuImage::check_chunk_crcs() const {
    assert(step_ == Step::walked);
    for (size_t i = 0; i < chunks_.size(); ++i) {
        const ImageChunk &chunk = chunks_[i];
        if (!chunk.crc_ok)
            raise_check_failure("chunk %zu at %08Xh: CRC mismatch (stored %08Xh, computed %08Xh)",
                                i, chunk.address, chunk.crc, chunk.computed_crc);
    }
}

void check_dfu_image(std::span<uint8_t> file, const uint8_t key[32]) {
    DfuImage image(file);
    image.check_frame();
    image.decrypt(key);
    image.read_chunks();
    image.check_chunk_crcs();
}
