// Fuzz target of flashcheck's readers. The first input byte chooses what the rest is:
//   0  a whole input file: recognised, then checked as a DFU image or a sealed file
//   1  the plaintext of a DFU image (descriptor fields, then the chunk sequence), wrapped here
//      in a header, encrypted and given right CRCs, so that the fuzzer reaches the descriptor,
//      inflate and chunk checks that a random file never passes (bit 4: deflate the chunk
//      sequence first; bit 5: spoil the header CRC; bit 6: keep the input's reserved bytes)
//   2  the plaintext of a sealed file, encrypted here (bit 4: with its right digest)
//   3  writes into two memory images, checked against a byte map and merge_ranges, and compared
// A CheckFailure is the expected end of a bad input; anything else (a crash, a sanitizer
// report, another exception, a failed assertion) is a finding.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include <zlib.h>

#include "common/raise_error.h"
#include "flashcheck/dfu_reader.h"
#include "flashcheck/input_type.h"
#include "flashcheck/memory_image.h"
#include "flashcheck/sealed_reader.h"
#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t KEY[32] = {0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88, 0x97, 0xA6, 0xB5,
                         0xC4, 0xD3, 0xE2, 0xF1, 0x00, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A,
                         0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void encrypt(Bytes &data, const uint8_t *iv) {
    aes256_context aes;
    aes256_set_key(&aes, KEY);
    aes256_set_iv(&aes, iv);
    aes256_encrypt_cbc(&aes, data.data(), data.size());
}

// What the program does with an image: every check, then every chunk into a memory image,
// whose runs must be the merged chunk ranges.
void read_image(std::span<const uint8_t> input) {
    Bytes file(input.begin(), input.end());
    DfuImage image(file);
    image.check_frame();
    image.decrypt(KEY);
    image.read_chunks();
    try {
        image.check_chunk_crcs();
    } catch (const CheckFailure &) {
    }
    MemoryImage content;
    std::vector<AddressRange> ranges;
    RangeMerger merger;
    image.for_each_chunk([&](const ChunkTable::Row &chunk, std::span<const uint8_t> data) {
        content.write(chunk.address, data);
        ranges.push_back({chunk.address, uint64_t{chunk.address} + chunk.length});
        merger.add(ranges.back());
    });
    const std::vector<AddressRange> merged = merge_ranges(ranges);
    assert(merger.take() == merged);
    const std::vector<MemoryRun> runs = content.runs();
    assert(merged.size() == runs.size());
    for (size_t i = 0; i < merged.size(); ++i) assert((merged[i] == AddressRange{runs[i].address, runs[i].end()}));
}

void as_file(std::span<const uint8_t> file) {
    const std::optional<InputType> type = recognise_input(file);
    if (type == InputType::sealed) {
        Bytes copy(file.begin(), file.end());  // decrypted in place
        SealedFile sealed(copy, KEY);
    } else
        read_image(file);
}

void as_image_plaintext(std::span<const uint8_t> input, uint8_t control) {
    uint8_t fields[12] = {};  // chunk size, flags, reserved: descriptor bytes 24 to 31 and more
    const size_t taken = std::min(input.size(), sizeof fields);
    std::memcpy(fields, input.data(), taken);
    Bytes payload(input.begin() + static_cast<long>(taken), input.end());
    if (control & 0x10) {
        uLongf size = compressBound(static_cast<uLong>(payload.size()));
        Bytes compressed(size);
        compress2(compressed.data(), &size, payload.data(), static_cast<uLong>(payload.size()), 9);
        payload.assign(compressed.begin() + 2, compressed.begin() + static_cast<long>(size));
        fields[2] |= 1;
    }
    payload.resize((payload.size() + 15) & ~size_t{15}, 0);

    Bytes file(52, 0);
    std::memcpy(file.data() + 4, "FUZZFUZZ", 8);
    file[12] = 0x10, file[15] = 0x01;
    put_le32(file.data() + 16, static_cast<uint32_t>(32 + payload.size()));
    put_le32(file.data() + 36, static_cast<uint32_t>(32 + payload.size()));
    const uint32_t header_crc = static_cast<uint32_t>(crc32(0, file.data() + 4, 16));
    put_le32(file.data() + 40, (control & 0x20) ? ~header_crc : header_crc);
    std::memcpy(file.data() + 44, fields, (control & 0x40) ? 8 : 4);

    Bytes body(file.begin() + 20, file.end());
    body.insert(body.end(), payload.begin(), payload.end());
    encrypt(body, nullptr);
    file.resize(20);
    file.insert(file.end(), body.begin(), body.end());
    put_le32(file.data(), static_cast<uint32_t>(crc32(0, file.data() + 4, static_cast<uInt>(file.size() - 4))));
    read_image(file);
}

void as_sealed_plaintext(std::span<const uint8_t> input, uint8_t control) {
    Bytes plain(input.begin(), input.end());
    plain.resize(std::max<size_t>(16, (plain.size() + 15) & ~size_t{15}), 0xFF);
    uint8_t digest[32] = {};
    if (control & 0x10) {
        sha256_context sha;
        sha256_init(&sha);
        sha256_update(&sha, plain.data(), plain.size());
        sha256_final(&sha, digest);
    }
    plain.insert(plain.end(), digest, digest + 32);
    const uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    encrypt(plain, iv);
    Bytes file(iv, iv + 16);
    file.insert(file.end(), plain.begin(), plain.end());
    SealedFile sealed(file, KEY);
    assert(sealed.content().size() + 4 + 32 <= plain.size());
}

// Each write: 1 byte image choice and length, 2 bytes address (in a small window, so writes
// meet), its bytes.
void memory_writes(std::span<const uint8_t> input) {
    MemoryImage images[2];
    std::map<uint32_t, uint8_t> truth[2];
    std::vector<AddressRange> ranges[2];
    size_t at = 0;
    while (at + 3 <= input.size()) {
        const int which = input[at] & 1;
        const size_t length = std::min<size_t>(input[at] >> 1, input.size() - at - 3);
        const uint32_t address = 0xFFFFFEE3u + input[at + 1] % 0x80 + input[at + 2] % 0x20;
        const std::span<const uint8_t> bytes = input.subspan(at + 3, length);
        images[which].write(address, bytes);
        ranges[which].push_back({address, address + uint64_t{length}});
        for (size_t i = 0; i < length; ++i) truth[which][address + static_cast<uint32_t>(i)] = bytes[i];
        at += 3 + length;
    }
    for (int which = 0; which < 2; ++which) {
        std::map<uint32_t, uint8_t> seen;
        uint64_t previous_end = 0;
        bool first = true;
        for (const MemoryRun &run : images[which].runs()) {
            assert(!run.bytes.empty());
            assert(first || run.address > previous_end);  // sorted, disjoint, not touching
            first = false;
            for (size_t i = 0; i < run.bytes.size(); ++i)
                seen[run.address + static_cast<uint32_t>(i)] = run.bytes[i];
            previous_end = run.end();
        }
        assert(seen == truth[which]);
        const std::vector<AddressRange> merged = merge_ranges(ranges[which]);
        assert(merged.size() == images[which].runs().size());
    }
    const MemoryDifference difference = compare_memory(images[0], images[1]);
    assert(difference.matches() == (truth[0] == truth[1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);
    try {
        switch (control & 3) {
        case 0: as_file(rest); break;
        case 1: as_image_plaintext(rest, control); break;
        case 2: as_sealed_plaintext(rest, control); break;
        case 3: memory_writes(rest); break;
        }
    } catch (const CheckFailure &) {
    }
    return 0;
}
