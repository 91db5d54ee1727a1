#include "dfu_image.h"

#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/atomic_file.h"
#include "common/image_crc32.h"
#include "common/key_memory.h"
#include "common/large_buffer.h"
#include "common/printable_name.h"
#include "common/progress.h"
#include "common/raise_error.h"
#include "common/reproducible_iv.h"
#include "common/signed_output.h"
#include "common/thread_count.h"
#include "submodules/aes256/src/aes256.h"

namespace {

constexpr size_t COMPRESS_BUFFER_SIZE = 65536;
// The payload goes to zlib in pieces of this size; the pages of each piece are given back once
// zlib has taken it in, so that at most this much of what was read stays resident.
constexpr size_t COMPRESS_INPUT_PIECE = size_t{1} << 20;

// Whole cipher blocks: chunks and the payload are encrypted as they are.
size_t round_up_to_block(size_t n) { return (n + AES256_BLOCK_SIZE - 1) / AES256_BLOCK_SIZE * AES256_BLOCK_SIZE; }

size_t chunk_count(size_t length, uint32_t chunk_size) {
    if (chunk_size == 0 || length == 0) return 1;
    return (length + chunk_size - 1) / chunk_size;
}

// Ends the zlib stream however compress_payload leaves.
struct DeflateStream {
    z_stream stream{};
    bool initialised = false;
    ~DeflateStream() {
        if (initialised) deflateEnd(&stream);
    }
};

// What --reproducible puts in place of the two random draws: the IV and the descriptor's filler,
// from the MAC of the other header and descriptor fields and the payload.
void derive_iv_and_filler(const AesKey &key, const uint8_t header[IMAGE_HEADER_SIZE], ImageDescriptor &descriptor,
                          const std::vector<uint8_t> &payload, uint8_t iv[AES256_BLOCK_SIZE]) {
    uint8_t encoded[IMAGE_DESCRIPTOR_SIZE];
    encode_image_descriptor(descriptor, encoded);  // the MAC does not read the filler
    reproducible_mac mac;
    reproducible_image_start(&mac, key.data(), header, encoded);
    reproducible_mac_update(&mac, payload.data(), payload.size());
    uint8_t derived[32];
    reproducible_mac_final(&mac, derived);
    std::memcpy(iv, derived, AES256_BLOCK_SIZE);
    std::memcpy(descriptor.filler.data(), derived + AES256_BLOCK_SIZE, DESCRIPTOR_FILLER_SIZE);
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

namespace {

// Prints "\nWriting section at %08Xh, %lu bytes" for a segment, formatted by hand: a sparse
// file has 100,000 of these lines, and parsing the format string for each was a fifth of such
// a run's instructions.
void report_section(uint32_t address, size_t length) {
    static const char PREFIX[] = "\nWriting section at ";
    static const char SUFFIX[] = " bytes";
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    char line[sizeof PREFIX + 8 + 2 + 20 + sizeof SUFFIX];
    char *at = std::copy(PREFIX, PREFIX + sizeof PREFIX - 1, line);
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = HEX_DIGITS[(address >> shift) & 0xF];
    *at++ = 'h';
    *at++ = ',';
    *at++ = ' ';
    at = std::to_chars(at, line + sizeof line, static_cast<unsigned long>(length)).ptr;
    at = std::copy(SUFFIX, SUFFIX + sizeof SUFFIX - 1, at);
    fwrite(line, 1, size_t(at - line), stdout);
}

// Where one segment's chunks go in the payload.
struct Placement {
    uint32_t address;  // aligned address
    size_t lead;       // fill bytes before the data
    size_t length;     // aligned and padded length
    size_t offset;     // payload offset of the first chunk header
};

// Writes the chunks of a segment of `size` bytes at `source` to payload + place.offset, last
// chunk first. The source may be the payload itself at offset 0 (the host segment): every
// byte moves to an equal or higher offset, so going backwards never overwrites a byte still to
// be moved.
void place_chunks(uint8_t *payload, const Placement &place, uint32_t chunk_size, const uint8_t *source,
                  size_t size) {
    const size_t step = chunk_size == 0 ? place.length : chunk_size;
    const size_t chunks = chunk_count(place.length, chunk_size);
    for (size_t j = chunks; j-- > 0;) {
        const size_t first = j * step;  // padded offsets [first, last) of this chunk
        const size_t last = std::min(first + step, place.length);
        uint8_t *chunk = payload + place.offset + CHUNK_HEADER_SIZE * (j + 1) + first;
        const size_t data_first = std::max(first, place.lead);
        const size_t data_last = std::max(data_first, std::min(last, place.lead + size));
        std::memmove(chunk + (data_first - first), source + (data_first - place.lead), data_last - data_first);
        std::memset(chunk, SEGMENT_FILL, data_first - first);
        std::memset(chunk + (data_last - first), SEGMENT_FILL, last - data_last);
        const ChunkHeader header{uint32_t(place.address + first), uint32_t(last - first),
                                 image_crc32(chunk, last - first, 0)};
        encode_chunk_header(header, chunk - CHUNK_HEADER_SIZE);
    }
}

// The payload is encrypted in pieces of this size, each checksummed behind the cipher.
constexpr size_t CIPHER_PIECE = size_t{1} << 20;

// Encrypts `size` bytes at `data` in place, continuing `aes`'s chain, and returns the image CRC
// of the encrypted bytes continued from `crc`. The chain is one chain whatever the pieces; with
// a second thread to spare, the CRC of each encrypted piece runs there while the cipher goes on
// with the next, so the slower of the two sets the time instead of their sum.
uint32_t encrypt_and_checksum(aes256_context &aes, uint8_t *data, size_t size, uint32_t crc) {
    const ProgressStep progress("Encrypting", size);
    if (size < 2 * CIPHER_PIECE || worker_thread_count() < 2) {
        for (size_t at = 0; at < size; at += CIPHER_PIECE) {
            progress_update(at);
            aes256_encrypt_cbc(&aes, data + at, std::min(CIPHER_PIECE, size - at));
        }
        return image_crc32(data, size, crc);
    }
    std::atomic<size_t> encrypted{0};  // bytes from `data` on that the cipher is done with
    std::thread checksum([&] {
        for (size_t done = 0; done < size;) {
            encrypted.wait(done, std::memory_order_acquire);
            const size_t ready = encrypted.load(std::memory_order_acquire);
            crc = image_crc32(data + done, ready - done, crc);
            done = ready;
        }
    });
    for (size_t at = 0; at < size; at += CIPHER_PIECE) {
        progress_update(at);
        const size_t length = std::min(CIPHER_PIECE, size - at);
        aes256_encrypt_cbc(&aes, data + at, length);
        encrypted.store(at + length, std::memory_order_release);
        encrypted.notify_one();
    }
    checksum.join();
    return crc;
}

}  // namespace

std::vector<uint8_t> build_payload(std::vector<Segment> &segments, uint32_t chunk_size) {
    std::vector<Placement> places;
    places.reserve(segments.size());
    size_t total = 0;
    size_t host = 0;  // the largest segment, whose storage becomes the payload's
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        const size_t lead = segment.address % AES256_BLOCK_SIZE;
        const size_t length = round_up_to_block(lead + segment.data.size());
        places.push_back({segment.address - uint32_t(lead), lead, length, total});
        total += size_t(chunked_size(segment.address, segment.data.size(), chunk_size));
        if (segment.data.size() > segments[host].data.size()) host = i;
        report_section(places[i].address, length);
    }
    if (segments.empty()) return {};

    std::vector<uint8_t> payload = std::move(segments[host].data);
    const size_t host_size = payload.size();
    reserve_image_bytes(payload, total);
    payload.resize(total);
    place_chunks(payload.data(), places[host], chunk_size, payload.data(), host_size);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i != host) place_chunks(payload.data(), places[i], chunk_size, segments[i].data.data(),
                                    segments[i].data.size());
        segments[i].address = places[i].address;
        std::vector<uint8_t>().swap(segments[i].data);
    }
    return payload;
}

void compress_payload(std::vector<uint8_t> &payload) {
    DeflateStream deflater;
    z_stream &stream = deflater.stream;
    if (deflateInit(&stream, 9) != Z_OK) raise_error("ZLIB error");
    deflater.initialised = true;

    // Room for the whole stream is reserved but not touched: its pages fill as it grows, while
    // the pages of the payload that zlib has taken in (it copies its input into its own window)
    // are given back, so that the payload and its compressed copy are never both whole in memory.
    std::vector<uint8_t> compressed;
    compressed.reserve(round_up_to_block(size_t(deflateBound(&stream, uLong(payload.size())))));
    std::vector<uint8_t> buffer(COMPRESS_BUFFER_SIZE);
    size_t header_left = 2;  // the zlib header bytes, which the image does not store
    size_t given = 0;        // payload bytes handed to zlib so far
    size_t released = 0;     // payload bytes before this offset are given back or never will be
    const ProgressStep progress("Compressing", payload.size());
    int result;
    do {
        if (stream.avail_in == 0 && given < payload.size()) {
            progress_update(given);
            released += release_read_pages(payload.data() + released, given - released);
            const size_t piece = std::min(payload.size() - given, COMPRESS_INPUT_PIECE);
            stream.next_in = payload.data() + given;
            stream.avail_in = uInt(piece);
            given += piece;
        }
        stream.next_out = buffer.data();
        stream.avail_out = uInt(buffer.size());
        // Taking the input in pieces leaves the stream as one Z_FINISH call over all of it makes:
        // deflate waits for more input before it decides anything.
        result = deflate(&stream, given == payload.size() ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) raise_error("ZLIB error");
        const size_t produced = buffer.size() - stream.avail_out;
        const size_t skipped = std::min(header_left, produced);
        header_left -= skipped;
        compressed.insert(compressed.end(), buffer.begin() + skipped, buffer.begin() + produced);
    } while (result != Z_STREAM_END);

    compressed.resize(round_up_to_block(compressed.size()), 0x00);
    payload = std::move(compressed);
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
    if (payload.size() > MAX_PAYLOAD_SIZE) raise_error("the image does not fit in 4 GiB");
    const uint32_t size_after_header = uint32_t(IMAGE_DESCRIPTOR_SIZE + payload.size());

    ImageHeader header_fields{};
    std::memcpy(header_fields.magic.data(), settings.magic.data(), header_fields.magic.size());
    header_fields.version = uint16_t(settings.version);
    header_fields.format_word = IMAGE_FORMAT_WORD;
    header_fields.size = size_after_header;
    uint8_t header[IMAGE_HEADER_SIZE];
    encode_image_header(header_fields, header);  // the image CRC follows last
    const uint32_t header_crc = image_crc32(header + IMAGE_CRC_START, HEADER_CRC_SIZE, 0);

    ImageDescriptor descriptor_fields{};
    descriptor_fields.size = size_after_header;
    descriptor_fields.header_crc = header_crc;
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
    // The payload continues the descriptor's chain.
    header_fields.image_crc = encrypt_and_checksum(aes, payload.data(), payload.size(), crc);
    encode_image_header(header_fields, header);

    AtomicFile output(settings.output_file);
    output.open();
    const bool written = output.write(header, IMAGE_HEADER_SIZE, 1) == 1 &&
                         output.write(descriptor, IMAGE_DESCRIPTOR_SIZE, 1) == 1 &&
                         (payload.empty() || output.write(payload.data(), payload.size(), 1) == 1);
    if (!written || commit_signed_output(output, signing_key) != 0)
        raise_error_with_reason(output.error(), "cannot write the output file ('%s')",
                                printable_name(settings.output_file).c_str());
    printf("\nWrote %lu bytes to file '%s'\n\n", static_cast<unsigned long>(output.size()),
           printable_name(settings.output_file).c_str());
}
