// The implementations under test: the public (dispatched) entries and each implementation
// called directly, so every property is checked on all of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aes256_internal.h"

// Puts the block and CBC entries of an implementation behind function pointers of one shape, so
// the same test body can run on the dispatched, portable and AES-NI sets. Test suites take the
// table as parameters and must ask available() before calling a row's entries.
struct Aes256Impl {
    const char *name;
    bool (*available)();
    void (*encrypt_block)(aes256_context *, uint8_t *);
    void (*decrypt_block)(aes256_context *, uint8_t *);
    void (*encrypt_cbc)(aes256_context *, uint8_t *, uint64_t);
    void (*decrypt_cbc)(aes256_context *, uint8_t *, uint64_t);
};

// Without this overload googletest would print a parameter as raw bytes.
inline void PrintTo(const Aes256Impl &impl, std::ostream *os) { *os << impl.name; }

inline bool aes256_always() { return true; }

inline const Aes256Impl aes256_impls[] = {
    {"public", aes256_always, aes256_encrypt_block, aes256_decrypt_block, aes256_encrypt_cbc, aes256_decrypt_cbc},
    {"portable", aes256_always, aes256_portable_encrypt_block, aes256_portable_decrypt_block,
     aes256_portable_encrypt_cbc, aes256_portable_decrypt_cbc},
    {"ni", aes256_ni_supported, aes256_ni_encrypt_block, aes256_ni_decrypt_block, aes256_ni_encrypt_cbc,
     aes256_ni_decrypt_cbc},
};

// googletest needs these names to be unique and free of spaces and punctuation.
inline std::string aes256_impl_name(const testing::TestParamInfo<Aes256Impl> &info) { return info.param.name; }

// "00ff..." to bytes.
inline std::vector<uint8_t> hex_bytes(const std::string &hex) {
    std::vector<uint8_t> out;
    // An odd last digit is dropped: "00f" gives the single byte 00.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}
