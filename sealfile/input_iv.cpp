/*
 * Runs the whole input through a keyed MAC, at most 1 MiB at a time, and cuts the digest down to
 * an IV, leaving the file positioned for a later pass.
 */
#include "input_iv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/progress.h"
#include "common/raise_error.h"
#include "common/reproducible_iv.h"

namespace {

constexpr uint64_t kBlockSize = uint64_t(1) << 20;

// Frees a MAC given up before its end (a read error).
struct MacGuard {
    reproducible_mac *mac;
    ~MacGuard() { reproducible_mac_free(mac); }
};

}  // namespace

void derive_input_iv(File &input, uint64_t input_size, const AesKey &key, uint8_t iv[AES256_BLOCK_SIZE]) {
    const bool was_open = input.is_open();
    input.open();
    input.rewind();

    reproducible_mac mac;
    // Also runs on normal return, after reproducible_mac_final.
    const MacGuard guard{&mac};
    reproducible_sealed_start(&mac, key.data(), input_size);
    // An empty input gives an empty buffer and skips the loop, so the MAC rests on the start call
    // alone.
    std::vector<uint8_t> block(static_cast<size_t>(std::min(input_size, kBlockSize)));
    const ProgressStep progress("Deriving the IV", input_size);
    for (uint64_t left = input_size; left > 0;) {
        progress_update(input_size - left);
        // An input of 1 MiB + 5 bytes is read as 1048576, then 5.
        const size_t size = static_cast<size_t>(std::min(left, kBlockSize));
        if (input.read(block.data(), size, 1) != 1) raise_error("cannot read the input file");
        reproducible_mac_update(&mac, block.data(), size);
        left -= size;
    }
    uint8_t digest[32];
    reproducible_mac_final(&mac, digest);
    std::memcpy(iv, digest, AES256_BLOCK_SIZE);

    if (was_open)
        input.rewind();
    else
        input.close();
}
