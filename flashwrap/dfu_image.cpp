#include "dfu_image.h"

#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/atomic_file.h"
#include "common/image_crc32.h"
#include "common/key_memory.h"
#include "common/large_buffer.h"
#include "common/printable_name.h"
#include "common/progress.h"
#include "common/raise_error.h"
#include "common/reproducible_iv.h"
#include "common/signed_output.h"
#include "payload_layout.h"
#include "piece_pipeline.h"
#include "submodules/aes256/src/aes256.h"

namespace {

constexpr size_t COMPRESS_BUFFER_SIZE = 65536;
// A payload in memory goes to zlib, and to the cipher, in pieces of this size.
constexpr size_t STORED_PIECE = size_t{1} << 20;

// Whole cipher blocks: chunks and the payload are encrypted as they are.
size_t round_up_to_block(size_t n) { return (n + AES256_BLOCK_SIZE - 1) / AES256_BLOCK_SIZE * AES256_BLOCK_SIZE; }

size_t chunk_count(size_t length, uint32_t chunk_size) {
    if (chunk_size == 0 || length == 0) return 1;
    return (length + chunk_size - 1) / chunk_size;
}

// A finished payload in memory, as pieces for the cipher.
class StoredPayload final : public PieceSource {
public:
    explicit StoredPayload(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    size_t piece_count() const override { return (bytes_.size() + STORED_PIECE - 1) / STORED_PIECE; }
    uint64_t piece_offset(size_t k) const override { return std::min(k * STORED_PIECE, bytes_.size()); }
    size_t piece_room() const override { return 0; }
    uint8_t *make_piece(size_t k, uint8_t *) override { return bytes_.data() + k * STORED_PIECE; }
    uint8_t *whole_payload() override { return bytes_.data(); }

private:
    std::vector<uint8_t> &bytes_;
};

// The compressed form of a payload given in pieces (compress_payload says what it is). The
// stream grows into room reserved for all of it but not touched, so that its pages fill only as
// it grows.
class PayloadDeflater {
public:
    explicit PayloadDeflater(uint64_t input_size) {
        if (deflateInit(&stream_, 9) != Z_OK) raise_error("ZLIB error");
        initialised_ = true;
        compressed_.reserve(round_up_to_block(size_t(deflateBound(&stream_, uLong(input_size)))));
    }
    ~PayloadDeflater() {
        if (initialised_) deflateEnd(&stream_);
    }
    PayloadDeflater(const PayloadDeflater &) = delete;
    PayloadDeflater &operator=(const PayloadDeflater &) = delete;

    // Takes the next `size` bytes in. zlib copies them into its window: they may go once this
    // returns. Taking the input in pieces leaves the stream as one Z_FINISH call over all of it
    // makes: deflate waits for more input before it decides anything.
    void add(const uint8_t *bytes, size_t size) {
        stream_.next_in = const_cast<uint8_t *>(bytes);
        stream_.avail_in = uInt(size);
        run(Z_NO_FLUSH);
    }

    // Ends the stream and returns it, padded.
    std::vector<uint8_t> finish() {
        stream_.avail_in = 0;
        run(Z_FINISH);
        compressed_.resize(round_up_to_block(compressed_.size()), 0x00);
        return std::move(compressed_);
    }

private:
    void run(int flush) {
        int result;
        do {
            stream_.next_out = buffer_;
            stream_.avail_out = sizeof buffer_;
            result = deflate(&stream_, flush);
            // Z_BUF_ERROR: nothing to do until more input comes, which is no fault.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) raise_error("ZLIB error");
            const size_t produced = sizeof buffer_ - stream_.avail_out;
            const size_t skipped = std::min(header_left_, produced);
            header_left_ -= skipped;
            compressed_.insert(compressed_.end(), buffer_ + skipped, buffer_ + produced);
        } while (flush == Z_FINISH ? result != Z_STREAM_END : stream_.avail_in > 0 || stream_.avail_out == 0);
    }

    z_stream stream_{};
    bool initialised_ = false;
    std::vector<uint8_t> compressed_;
    uint8_t buffer_[COMPRESS_BUFFER_SIZE];
    size_t header_left_ = 2;  // the zlib header bytes, which the image does not store
};

struct FreeBuffer {
    void operator()(uint8_t *bytes) const { std::free(bytes); }
};

// What --reproducible puts in place of the two random draws: the IV and the descriptor's filler,
// from the MAC of the other header and descriptor fields and the payload, taken in piece order.
void derive_iv_and_filler(const AesKey &key, const uint8_t header[IMAGE_HEADER_SIZE], ImageDescriptor &descriptor,
                          PieceSource &payload, uint8_t iv[AES256_BLOCK_SIZE]) {
    uint8_t encoded[IMAGE_DESCRIPTOR_SIZE];
    encode_image_descriptor(descriptor, encoded);  // the MAC does not read the filler
    reproducible_mac mac;
    reproducible_image_start(&mac, key.data(), header, encoded);
    struct FreeMac {
        reproducible_mac &mac;
        ~FreeMac() { reproducible_mac_free(&mac); }
    } free_mac{mac};
    run_piece_stages(payload,
                     {[&](size_t, uint8_t *bytes, size_t size) {
                         reproducible_mac_update(&mac, bytes, size);
                         return true;
                     }},
                     nullptr);
    uint8_t derived[32];
    reproducible_mac_final(&mac, derived);
    std::memcpy(iv, derived, AES256_BLOCK_SIZE);
    std::memcpy(descriptor.filler.data(), derived + AES256_BLOCK_SIZE, DESCRIPTOR_FILLER_SIZE);
}

// write_image and pack_image: the image of `payload`. `segments`, when the payload is placed from
// them, is told to consume them on the last pass.
void write_payload_image(const PackerSettings &settings, PieceSource &payload, ChunkedPayload *segments,
                         const SigningKey *signing_key) {
    const uint64_t size = payload.piece_offset(payload.piece_count());
    if (size > MAX_PAYLOAD_SIZE) raise_error("the image does not fit in 4 GiB");
    const uint32_t size_after_header = uint32_t(IMAGE_DESCRIPTOR_SIZE + size);

    ImageHeader header_fields{};
    std::memcpy(header_fields.magic.data(), settings.magic.data(), header_fields.magic.size());
    header_fields.version = uint16_t(settings.version);
    header_fields.format_word = IMAGE_FORMAT_WORD;
    header_fields.size = size_after_header;
    uint8_t header[IMAGE_HEADER_SIZE];
    encode_image_header(header_fields, header);  // the image CRC follows last

    ImageDescriptor descriptor_fields{};
    descriptor_fields.size = size_after_header;
    descriptor_fields.header_crc = image_crc32(header + IMAGE_CRC_START, HEADER_CRC_SIZE, 0);
    descriptor_fields.chunk_size = uint16_t(settings.chunk_size);
    descriptor_fields.flags = settings.compress ? IMAGE_FLAG_COMPRESSED : 0;
    uint8_t iv[AES256_BLOCK_SIZE];
    if (settings.reproducible) {
        derive_iv_and_filler(settings.key, header, descriptor_fields, payload, iv);
    } else {
        random_fill(iv);
        random_fill(descriptor_fields.filler.data());  // a second, independent draw: the IV is stored nowhere
    }
    uint8_t descriptor[IMAGE_DESCRIPTOR_SIZE];
    encode_image_descriptor(descriptor_fields, descriptor);

    aes256_context aes;
    const WipeOnExit wipe_aes(aes);
    aes256_set_iv(&aes, iv);
    aes256_set_key(&aes, settings.key.data());
    aes256_encrypt_cbc(&aes, descriptor, IMAGE_DESCRIPTOR_SIZE);
    uint32_t crc = image_crc32(header + IMAGE_CRC_START, HEADER_CRC_SIZE, 0);
    crc = image_crc32(descriptor, IMAGE_DESCRIPTOR_SIZE, crc);

    AtomicFile output(settings.output_file);
    output.open();
    // A regular file (the temporary file, or a target written in place) takes each piece as soon
    // as it is encrypted, behind a header whose image CRC is written last, over the first 20
    // bytes. A special file (a pipe, a terminal) can only be written front to back: the whole
    // encrypted payload then waits for the header.
    const bool streamed = !output.special();
    bool written = !streamed || (output.write(header, IMAGE_HEADER_SIZE, 1) == 1 &&
                                 output.write(descriptor, IMAGE_DESCRIPTOR_SIZE, 1) == 1);
    std::unique_ptr<uint8_t, FreeBuffer> held;
    if (!streamed && payload.whole_payload() == nullptr && size > 0) {
        held.reset(static_cast<uint8_t *>(allocate_large_buffer(size_t(size))));
        if (!held) throw std::bad_alloc();
    }
    // The segments are given back as the payload is made where it is held whole, so that the two
    // together stay the size of one payload. Streamed through the ring, they stay: the peak is
    // the same either way, and giving back costs a fifth more processor time (page table splits
    // and TLB flushes on every thread).
    if (segments != nullptr && !streamed) segments->consume_segments();

    const ProgressStep progress("Encrypting", size);
    // The payload continues the descriptor's chain.
    std::vector<PieceStage> stages = {
        [&](size_t k, uint8_t *bytes, size_t length) {
            progress_update(payload.piece_offset(k));
            aes256_encrypt_cbc(&aes, bytes, length);
            return true;
        },
        [&](size_t, uint8_t *bytes, size_t length) {
            crc = image_crc32(bytes, length, crc);
            return true;
        },
    };
    if (streamed)
        stages.push_back([&](size_t, uint8_t *bytes, size_t length) { return output.write(bytes, length, 1) == 1; });
    if (written) written = run_piece_stages(payload, stages, held.get());
    header_fields.image_crc = crc;
    encode_image_header(header_fields, header);

    if (written && streamed) {
        written = output.write_at(header, IMAGE_HEADER_SIZE, 0) == 0;
    } else if (written) {
        const uint8_t *bytes = held ? held.get() : payload.whole_payload();
        written = output.write(header, IMAGE_HEADER_SIZE, 1) == 1 &&
                  output.write(descriptor, IMAGE_DESCRIPTOR_SIZE, 1) == 1 &&
                  (size == 0 || output.write(bytes, size_t(size), 1) == 1);
    }
    if (!written || commit_signed_output(output, signing_key) != 0)
        raise_error_with_reason(output.error(), "cannot write the output file ('%s')",
                                printable_name(settings.output_file).c_str());
    printf("\nWrote %lu bytes to file '%s'\n\n", static_cast<unsigned long>(output.size()),
           printable_name(settings.output_file).c_str());
}

// The compressed payload of `chunks`, which are consumed on the way.
std::vector<uint8_t> compress_chunks(ChunkedPayload &chunks) {
    PayloadDeflater deflater(chunks.size());
    chunks.consume_segments();
    const ProgressStep progress("Compressing", chunks.size());
    run_piece_stages(chunks,
                     {[&](size_t k, uint8_t *bytes, size_t size) {
                         progress_update(chunks.piece_offset(k));
                         deflater.add(bytes, size);
                         return true;
                     }},
                     nullptr);
    return deflater.finish();
}

}  // namespace

uint64_t chunked_size(uint32_t address, uint64_t size, uint32_t chunk_size) {
    const uint64_t length = round_up_to_block(size_t{address % AES256_BLOCK_SIZE} + size);
    return length + CHUNK_HEADER_SIZE * chunk_count(length, chunk_size);
}

void align_segment(Segment &segment) {
    const size_t lead = segment.address % AES256_BLOCK_SIZE;
    const size_t length = round_up_to_block(lead + segment.data.size());
    if (lead == 0 && length == segment.data.size()) return;
    // A fresh vector of the exact size: growing the old one in place could double its capacity.
    std::vector<uint8_t> aligned(length, SEGMENT_FILL);
    std::copy(segment.data.begin(), segment.data.end(), aligned.begin() + lead);
    segment.data = std::move(aligned);
    segment.address -= uint32_t(lead);
}

std::vector<uint8_t> build_payload(std::vector<Segment> &segments, uint32_t chunk_size) {
    std::vector<uint8_t> payload;
    {
        ChunkedPayload chunks(segments, chunk_size);
        reserve_image_bytes(payload, size_t(chunks.size()));
        payload.resize(size_t(chunks.size()));
        chunks.consume_segments();
        run_in_parallel(chunks.piece_count(),
                        [&](size_t k) { chunks.make_piece(k, payload.data() + chunks.piece_offset(k)); });
    }
    for (Segment &segment : segments) {
        segment.address -= segment.address % AES256_BLOCK_SIZE;
        std::vector<uint8_t>().swap(segment.data);
    }
    return payload;
}

void compress_payload(std::vector<uint8_t> &payload) {
    PayloadDeflater deflater(payload.size());
    size_t released = 0;  // payload bytes before this offset are given back or never will be
    {
        const ProgressStep progress("Compressing", payload.size());
        for (size_t at = 0; at < payload.size(); at += STORED_PIECE) {
            progress_update(at);
            const size_t size = std::min(STORED_PIECE, payload.size() - at);
            deflater.add(payload.data() + at, size);
            released += release_read_pages(payload.data() + released, at + size - released);
        }
    }
    payload = deflater.finish();
}

void random_fill(uint8_t buffer[AES256_BLOCK_SIZE]) {
    size_t filled = 0;
    while (filled < AES256_BLOCK_SIZE) {
        const ssize_t got = getrandom(buffer + filled, AES256_BLOCK_SIZE - filled, GRND_RANDOM);
        if (got < 0) raise_error("cannot get random data");
        filled += size_t(got);
    }
}

void write_image(const PackerSettings &settings, std::vector<uint8_t> &payload, const SigningKey *signing_key) {
    StoredPayload stored(payload);
    write_payload_image(settings, stored, nullptr, signing_key);
}

void pack_image(const PackerSettings &settings, std::vector<Segment> &segments, const SigningKey *signing_key) {
    ChunkedPayload chunks(segments, settings.chunk_size);
    if (!settings.compress) {
        write_payload_image(settings, chunks, &chunks, signing_key);
        return;
    }
    std::vector<uint8_t> payload = compress_chunks(chunks);
    for (Segment &segment : segments) std::vector<uint8_t>().swap(segment.data);
    write_image(settings, payload, signing_key);
}
