// flashcheck on sealed files of the largest sizes, whose plaintext is 4 GiB or 4 GiB + 16 bytes:
// every size and offset must be computed in 64 bits. Of the four sizes from FFFFFFFCh, the first
// and the last are checked: no fill at all, and the most fill (the middle two are as the last). The files are made here in steps
// with OpenSSL from a content of zeros, as sealfile would seal a sparse file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "reference_images.h"
#include "testsupport/file_bytes.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

// Available memory in bytes, from /proc/meminfo.
uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    uint64_t kib = 0;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return 0;
}

// Writes the sealed file of `size` zero bytes to `path`, a MiB at a time.
void write_sealed_zeros(const std::string &path, uint64_t size) {
    const uint64_t plaintext = (size + 4 + 15) & ~uint64_t{15};
    const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(iv, 16, 1, out), 1u);
    EVP_CIPHER_CTX *aes = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(aes, EVP_aes_256_cbc(), nullptr, reference::KEY, iv);
    EVP_CIPHER_CTX_set_padding(aes, 0);
    EVP_MD_CTX *sha = EVP_MD_CTX_new();
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    std::vector<uint8_t> step(1 << 20);
    int length = 0;
    for (uint64_t done = 0; done < plaintext;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(step.size(), plaintext - done));
        std::fill(step.begin(), step.end(), 0);
        if (done == 0)
            for (int i = 0; i < 4; ++i) step[i] = static_cast<uint8_t>(size >> (8 * i));
        for (uint64_t at = std::max(done, 4 + size); at < done + count; ++at) step[at - done] = 0xFF;
        EVP_DigestUpdate(sha, step.data(), count);
        EVP_EncryptUpdate(aes, step.data(), &length, step.data(), static_cast<int>(count));
        ASSERT_EQ(std::fwrite(step.data(), count, 1, out), 1u);
        done += count;
    }
    uint8_t digest[32];
    EVP_DigestFinal_ex(sha, digest, nullptr);
    EVP_EncryptUpdate(aes, digest, &length, digest, 32);
    ASSERT_EQ(std::fwrite(digest, 32, 1, out), 1u);
    EVP_MD_CTX_free(sha);
    EVP_CIPHER_CTX_free(aes);
    ASSERT_EQ(std::fclose(out), 0);
}

}  // namespace

TEST(LargestSealedFiles, PassTheCheck) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root only: it writes 4 GiB files and reads each whole";
    testsupport::ScratchDir dir;
    struct statvfs disk {};
    if (statvfs(dir.path().c_str(), &disk) != 0 || uint64_t{disk.f_bavail} * disk.f_frsize < (uint64_t{5} << 30))
        GTEST_SKIP() << "needs 5 GiB of free disk space for the sealed file";
    if (available_memory() < (uint64_t{6} << 30))
        GTEST_SKIP() << "needs 6 GiB of available memory to check a 4 GiB file";
    testsupport::write_file(dir.file("key"), testsupport::Bytes(reference::KEY, reference::KEY + 32));
    for (uint64_t size : {0xFFFFFFFCull, 0xFFFFFFFFull}) {
        SCOPED_TRACE(size);
        write_sealed_zeros(dir.file("big.sealed"), size);
        const testsupport::ProgramRun run = testsupport::run_program(
            testsupport::program_path("flashcheck"), {"--input", "big.sealed", "--key", "key"},
            dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\nPlaintext size: " + std::to_string(size) +
                               " bytes\nSHA-256: ok\n\nCheck passed\n\n"),
                  std::string::npos)
            << run.out;
        std::remove(dir.file("big.sealed").c_str());
    }
}
