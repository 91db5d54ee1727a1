/*
 * Reads and verifies a DFU image in stages, throwing at the first fault except for chunk CRCs,
 * which are recorded and raised later. The constructor reads the header, then check_frame, decrypt
 * and read_chunks must follow in that order, tracked by step_ and enforced by asserts that stay on
 * in every build because NDEBUG is undefined. read_chunks decrypts the payload in steps, inflates
 * it if compressed, and passes the bytes to walk, which keeps its state between pieces and fills
 * the chunk table.
 */
#include "dfu_reader.h"

#undef NDEBUG
#include <cassert>
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include <zlib.h>

#include "common/byte_order.h"
#include "common/count_text.h"
#include "common/image_crc32.h"
#include "common/key_memory.h"
#include "common/raise_error.h"
#include "submodules/aes256/src/aes256.h"

namespace {

constexpr size_t STEP = DfuImage::READ_STEP;

// CRC-32 of the bytes of `file` from `offset` to its end, read a step at a time.
uint32_t crc_from(ByteSource &file, uint64_t offset) {
    // `offset` must not be past the end, as the subtraction is unsigned. At the end exactly, the
    // block is empty, the loop does not run and the result is 0.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(STEP, file.size() - offset)));
    uint32_t crc = 0;
    while (offset < file.size()) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(block.size(), file.size() - offset));
        file.read(offset, block.data(), step);
        crc = image_crc32(block.data(), step, crc);
        offset += step;
    }
    return crc;
}

ImageHeader read_image_header(ByteSource &file) {
    uint8_t header[IMAGE_HEADER_SIZE];
    file.read(0, header, sizeof header);
    return decode_image_header(header);
}

}  // namespace

bool has_dfu_image_size_field(ByteSource &file) {
    // The length test comes first because it guards both the header read and the unsigned
    // subtraction.
    return file.size() >= IMAGE_PREFIX_SIZE &&
           read_image_header(file).size == file.size() - IMAGE_HEADER_SIZE;
}

bool has_dfu_image_header(ByteSource &file) {
    if (file.size() < IMAGE_HEADER_SIZE) return false;
    const ImageHeader header = read_image_header(file);
    return header.format_word == IMAGE_FORMAT_WORD &&
           std::all_of(header.magic.begin(), header.magic.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool looks_like_dfu_image(ByteSource &file) {
    // The cheap size test spares most other files the CRC, which reads the rest of the file.
    if (!has_dfu_image_size_field(file)) return false;
    return read_image_header(file).image_crc == crc_from(file, IMAGE_CRC_START);
}

// All reading goes through file_, bound here to the object's own memory_ and in the other
// constructor to the caller's source, which must then outlive the image.
DfuImage::DfuImage(std::span<const uint8_t> file) : memory_(file), file_(memory_) {
    read_header();
}

DfuImage::DfuImage(ByteSource &file) : memory_({}), file_(file) { read_header(); }

// aes_ holds the expanded key from decrypt on, so it is wiped when the image goes, also when a
// check throws past it.
DfuImage::~DfuImage() { wipe_key_material(&aes_, sizeof aes_); }

void DfuImage::read_header() {
    if (file_.size() < IMAGE_HEADER_SIZE)
        raise_check_failure("the file is too short for a DFU image header (%s)",
                            byte_count(file_.size()).c_str());
    header_ = read_image_header(file_);
}

void DfuImage::check_frame() {
    assert(step_ == Step::header);
    // This cannot wrap: read_header has already refused a file shorter than the header.
    const size_t after_header = file_.size() - IMAGE_HEADER_SIZE;
    if (file_.size() < IMAGE_PREFIX_SIZE)
        raise_check_failure("the file is too short for a DFU image (%s)",
                            byte_count(file_.size()).c_str());
    if (header_.size != after_header)
        raise_check_failure("the header size field (%u) does not match the file (%zu bytes after "
                            "the header)", header_.size, after_header);
    // CBC decrypts whole 16-byte blocks, so a payload of 40 bytes would leave 8 that cannot be
    // decrypted.
    if (payload_size() % 16 != 0)
        raise_check_failure("the payload (%s) is not a whole number of AES blocks",
                            byte_count(payload_size()).c_str());
    if (header_.format_word != IMAGE_FORMAT_WORD)
        raise_check_failure("unknown image format word %04Xh", header_.format_word);
    // Left until last because it reads nearly the whole file, while the tests above need only the
    // header and the size.
    const uint32_t computed = crc_from(file_, IMAGE_CRC_START);
    if (computed != header_.image_crc)
        raise_check_failure("image CRC mismatch (stored %08Xh, computed %08Xh)",
                            header_.image_crc, computed);
    step_ = Step::frame;
}

void DfuImage::decrypt(const uint8_t key[32]) {
    assert(step_ == Step::frame);
    uint8_t prefix[IMAGE_PREFIX_SIZE];
    file_.read(0, prefix, sizeof prefix);
    // Any IV will do: only the descriptor's first block, random filler, depends on it. The
    // payload's chain goes on from the descriptor's last block (read_chunks).
    aes256_set_key(&aes_, key);
    aes256_set_iv(&aes_, nullptr);
    uint8_t *const descriptor = prefix + IMAGE_HEADER_SIZE;
    // Decrypted in place, so `prefix` still has the header in the clear in front of the descriptor
    // for the CRC below.
    aes256_decrypt_cbc(&aes_, descriptor, IMAGE_DESCRIPTOR_SIZE);
    descriptor_ = decode_image_descriptor(descriptor);

    const uint32_t header_crc = image_crc32(prefix + IMAGE_CRC_START, HEADER_CRC_SIZE, 0);
    const bool size_ok = descriptor_.size == header_.size;
    const bool crc_ok = descriptor_.header_crc == header_crc;
    // A wrong key turns the descriptor into noise, so both values fail together. When just one
    // fails, the key evidently fits and the message can name the field at fault.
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

// Calls must run through the payload in order without gaps, because the CBC chain carries over in
// aes_ from one call to the next. `count` must be a multiple of 16.
void DfuImage::read_payload(uint64_t offset, uint8_t *out, size_t count) {
    file_.read(IMAGE_PREFIX_SIZE + offset, out, count);
    aes256_decrypt_cbc(&aes_, out, count);
}

void DfuImage::walk_stored(ChunkData data) {
    const uint64_t total = payload_size();
    // Dropped data passes through this one window again and again; kept data is decrypted straight
    // into kept_, with no second copy.
    std::vector<uint8_t> window(data == ChunkData::drop ? std::min<uint64_t>(STEP, total) : 0);
    for (uint64_t done = 0; done < total;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(STEP, total - done));
        uint8_t *const bytes = data == ChunkData::keep ? kept_.room(step) : window.data();
        read_payload(done, bytes, step);
        // The total is known here, so walk can refuse a chunk that is too long at its header. An
        // empty payload skips the loop and yields an empty table.
        walk({bytes, step}, total);
        if (data == ChunkData::keep) kept_.append(step);
        done += step;
    }
    end_walk();
    sequence_size_ = total;
}

void DfuImage::inflate_payload(ChunkData data) {
    const uint64_t stored_size = payload_size();
    if (stored_size == 0) raise_check_failure("the ZLIB stream ends early");

    z_stream z{};
    // The stored stream has no zlib header: inflate it as raw deflate data and check the
    // Adler-32 trailer here.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) raise_check_failure("ZLIB error");
    // The checks below throw from many places; the guard frees zlib's state on each of those
    // paths.
    struct Guard {
        z_stream *z;
        ~Guard() { inflateEnd(z); }
    } guard{&z};

    // The payload is decrypted a step at a time and inflated as it comes, and each inflated step
    // walked at once, so a stream is refused at its first bad chunk header, and memory grows
    // only with the bytes inflated (or not at all when they are dropped).
    std::vector<uint8_t> stored(static_cast<size_t>(std::min<uint64_t>(STEP, stored_size)));
    uint64_t fed = 0;  // payload bytes decrypted and given to inflate
    // Call it only when z.avail_in is 0: it overwrites the buffer that z.next_in points into.
    const auto feed = [&] {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(stored.size(), stored_size - fed));
        read_payload(fed, stored.data(), step);
        z.next_in = stored.data();
        z.avail_in = static_cast<uInt>(step);
        fed += step;
    };
    feed();
    std::vector<uint8_t> window(data == ChunkData::drop ? STEP : 0);
    uint64_t produced = 0;
    uLong adler = adler32(0, nullptr, 0);
    for (;;) {
        uint8_t *out = data == ChunkData::keep ? kept_.room(STEP) : window.data();
        z.next_out = out;
        z.avail_out = static_cast<uInt>(STEP);
        const int result = inflate(&z, Z_NO_FLUSH);
        const size_t made = STEP - z.avail_out;
        // Tested before the step is walked or kept, so a small stream that inflates enormously is
        // stopped within one step of the limit.
        if (produced + made > MAX_CHUNK_SEQUENCE)
            raise_check_failure("the ZLIB stream inflates past %llu bytes",
                                static_cast<unsigned long long>(MAX_CHUNK_SEQUENCE));
        adler = adler32(adler, out, static_cast<uInt>(made));
        // A total of 0 tells walk that the length of the sequence is not known yet; end_walk then
        // finds a last chunk that is cut short.
        walk({out, made}, 0);
        produced += made;
        if (data == ChunkData::keep) kept_.append(made);
        if (result == Z_STREAM_END) break;
        // The step's input spent: the next one, while the payload lasts.
        if ((result == Z_OK || result == Z_BUF_ERROR) && z.avail_in == 0 && fed < stored_size) {
            feed();
            continue;
        }
        // Output room is always left, so no progress or a spent payload means a cut stream.
        if (result == Z_BUF_ERROR || (result == Z_OK && z.avail_in == 0 && z.avail_out != 0))
            raise_check_failure("the ZLIB stream ends early");
        if (result == Z_DATA_ERROR)
            raise_check_failure("the ZLIB stream is corrupt (%s)", z.msg ? z.msg : "bad data");
        // A Z_OK that gets this far goes round again with fresh output room, even with no input
        // left, since inflate may still hold output that did not fit.
        if (result != Z_OK) raise_check_failure("ZLIB error");
    }
    end_walk();
    sequence_size_ = produced;

    // The trailer: the Adler-32, then fewer than 16 zero bytes to the end of the payload. Its
    // bytes may run on into the next step.
    const uint64_t rest = stored_size - (fed - z.avail_in);
    // `rest` is what inflate left unread. With 1040 payload bytes, all fed, and 7 still in
    // z.avail_in, it is 7: four of Adler-32 and three of padding.
    if (rest < 4) raise_check_failure("the ZLIB stream ends early");
    // Room for the Adler-32 and the longest padding allowed, 15 bytes. A longer rest is not read
    // in full, as its size alone refuses it below.
    uint8_t trailer[4 + 15];
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(rest, sizeof trailer));
    size_t have = 0;
    for (;;) {
        // When this takes less than is wanted, the input is spent, as feed requires. `wanted`
        // never exceeds `rest`, so the payload still has bytes to feed.
        const size_t taken = std::min<size_t>(wanted - have, z.avail_in);
        std::memcpy(trailer + have, z.next_in, taken);
        z.next_in += taken;
        z.avail_in -= static_cast<uInt>(taken);
        have += taken;
        if (have == wanted) break;
        feed();
    }
    const uint32_t stored_adler = load_be32(trailer);
    if (stored_adler != adler)
        raise_check_failure("ZLIB Adler-32 mismatch (stored %08Xh, computed %08Xh)", stored_adler,
                            static_cast<uint32_t>(adler));
    // A rest of 7 gives padding 3, and trailer bytes 4 to 6 must be zero. A rest of 20 gives
    // padding 16 and is refused without looking at them.
    const uint64_t padding = rest - 4;
    bool zero = padding < 16;
    for (size_t i = 4; zero && i < have; ++i) zero = trailer[i] == 0;
    if (!zero)
        raise_check_failure("the ZLIB stream is followed by %llu bytes that are not its padding",
                            static_cast<unsigned long long>(padding));
}

// Pieces may end anywhere, inside a header or inside data, so progress is kept in walk_. A chunk
// of 48 bytes with 20 left in the piece takes those 20 and leaves data_left at 28 for the next
// call.
void DfuImage::walk(std::span<const uint8_t> piece, uint64_t total) {
    Walk &w = walk_;
    while (!piece.empty()) {
        size_t taken;
        // No data left means a header is due. This holds because start_chunk refuses a length of
        // 0.
        if (w.data_left == 0) {
            // Noted at the header's first byte, since w.offset has moved on by the time an error
            // needs it.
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
                const bool ok = w.crc == chunks_->back().crc;
                chunks_->set_last_crc_ok(ok);
                // A bad CRC does not stop the walk: the table still gets a verdict for the later
                // chunks, and the first bad one is kept for check_chunk_crcs to raise.
                if (!ok && !first_bad_) first_bad_ = BadChunk{chunks_->size() - 1, w.crc};
            }
        }
        piece = piece.subspan(taken);
    }
}

void DfuImage::start_chunk(uint64_t total) {
    Walk &w = walk_;
    const size_t index = chunks_->size();
    // Cleared so that the next header starts afresh and end_walk does not take this complete one
    // for a truncated one.
    w.header_bytes = 0;
    ChunkHeader chunk;
    if (!decode_chunk_header(w.header, chunk))
        raise_check_failure("chunk %zu (offset %" PRIX64 "h): bad chunk magic", index,
                            w.header_offset);
    if (chunk.length == 0 || chunk.length % 16 != 0)
        raise_check_failure("chunk %zu at %08Xh: length %Xh is not a non-zero multiple of 16",
                            index, chunk.address, chunk.length);
    // w.offset is already past this header. With a total of 4096 and an offset of 4064, 32 bytes
    // remain, so a length of 32 passes and 48 is refused.
    if (total != 0 && chunk.length > total - w.offset)
        raise_check_failure("chunk %zu at %08Xh: length %Xh runs past the payload", index,
                            chunk.address, chunk.length);
    const uint32_t chunk_size = descriptor_.chunk_size;
    // A chunk size of 0 in the descriptor states no limit.
    if (chunk_size != 0 && chunk.length > chunk_size)
        raise_check_failure("chunk %zu at %08Xh: length %Xh exceeds the chunk size %Xh", index,
                            chunk.address, chunk.length, chunk_size);
    if (chunk.address % 16 != 0)
        raise_check_failure("chunk %zu at %08Xh: the address is not a multiple of 16", index,
                            chunk.address);
    // Added in 64 bits, as 32 would wrap. 10h bytes at FFFFFFF0h end exactly at the top and pass;
    // 20h bytes there are refused.
    if (uint64_t{chunk.address} + chunk.length > uint64_t{1} << 32)
        raise_check_failure("chunk %zu at %08Xh: data runs past address FFFFFFFFh", index,
                            chunk.address);
    // Only now is the address known to be a multiple of 16, as the table needs.
    chunks_->push(chunk.address, chunk.length, chunk.crc);
    w.data_left = chunk.length;
    w.crc = 0;
}

// Catches a sequence that stops in the middle of a chunk. For an inflated one, this is the only
// test of the last chunk's length against the bytes that came.
void DfuImage::end_walk() {
    const Walk &w = walk_;
    if (w.header_bytes != 0)
        raise_check_failure("chunk %zu (offset %" PRIX64 "h): truncated header", chunks_->size(),
                            w.header_offset);
    if (w.data_left != 0) {
        const ChunkTable::Row chunk = chunks_->back();
        raise_check_failure("chunk %zu at %08Xh: length %Xh runs past the payload",
                            chunks_->size() - 1, chunk.address, chunk.length);
    }
}

void DfuImage::read_chunks(ChunkData data) { read_chunks(data, own_chunks_); }

void DfuImage::read_chunks(ChunkData data, ChunkTable &table) {
    // A second call walks the sequence again (to keep what a first call dropped).
    assert(step_ == Step::decrypted || step_ == Step::walked);
    // Only the address is stored, so the caller's table must outlive later calls that use it, such
    // as check_chunk_crcs.
    chunks_ = &table;
    chunks_->clear();
    first_bad_.reset();
    walk_ = Walk{};
    kept_.clear();
    sequence_ = {};
    // The payload's chain starts from the descriptor's last encrypted block.
    uint8_t chain[16];
    // Read from the file again because an earlier walk leaves the chain in aes_ at the end of the
    // payload. The key set by decrypt stays in place.
    file_.read(IMAGE_PREFIX_SIZE - sizeof chain, chain, sizeof chain);
    aes256_set_iv(&aes_, chain);
    if (is_compressed())
        inflate_payload(data);
    else
        walk_stored(data);
    // Taken once the walk is over and kept_ has stopped growing. After a drop it stays empty.
    if (data == ChunkData::keep) sequence_ = kept_.bytes();
    step_ = Step::walked;
}

void DfuImage::assert_data_kept() const {
    // The sizes differ after a drop, unless the payload was empty and there was nothing to keep.
    assert(step_ == Step::walked && sequence_.size() == sequence_size_);
}

void DfuImage::check_chunk_crcs() const {
    assert(step_ == Step::walked);
    if (!first_bad_) return;
    // Looked up in the table the last read_chunks filled, which must not have been cleared or
    // changed since.
    const ChunkTable::Row chunk = (*chunks_)[first_bad_->index];
    raise_check_failure("chunk %zu at %08Xh: CRC mismatch (stored %08Xh, computed %08Xh)",
                        first_bad_->index, chunk.address, chunk.crc, first_bad_->computed_crc);
}

// Runs the whole sequence of steps in the order step_ demands, with the image's own table.
// Returning normally means that no step threw.
void check_dfu_image(std::span<const uint8_t> file, const uint8_t key[32]) {
    DfuImage image(file);
    image.check_frame();
    image.decrypt(key);
    image.read_chunks();
    image.check_chunk_crcs();
}
