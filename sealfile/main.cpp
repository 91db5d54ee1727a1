// sealfile: encrypts one file with AES-256-CBC under a 32-byte key file.
//
// Output file, L being the input size n plus 4 rounded up to a multiple of 16:
//   offset 0       16 bytes  IV, in the clear
//   offset 16       4 bytes  n, little-endian        | one AES-256-CBC chain under the key
//   offset 20       n bytes  the input, unchanged    | file's 32 bytes and the IV, over
//   offset 20 + n  0-15      fill, 0xFF              | L + 32 bytes
//   offset 16 + L  32 bytes  SHA-256 of the L bytes from offset 16
//
// The whole file is assembled, hashed and encrypted in one heap buffer of its final size, and
// written in one piece through an atomic output, so sealing a file in place never loses it.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "aes256.h"
#include "atomic_output.h"
#include "command_line.h"
#include "error_frame.h"
#include "file.h"
#include "hash_encrypt.h"
#include "input_iv.h"
#include "key_file.h"
#include "key_memory.h"
#include "program_start.h"
#include "raise_error.h"
#include "sha256.h"

namespace {

constexpr const char *kRandomSource = "/dev/random";
constexpr uint64_t kInputSizeLimit = uint64_t(1) << 32;  // the size field has 32 bits
constexpr size_t kIvSize = 16;
constexpr size_t kDigestSize = 32;
constexpr size_t kRandomSize = 64;

struct SealSettings {
    std::string input_path;
    std::string output_path;
    std::string key_path;
    bool reproducible = false;  // the IV derived from the key and the input, not random
};

void register_options(CommandLine &command_line) {
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--input <input file>", "Specify the input file");
    command_line.add_option("--output <output file>", "Specify the output file");
    command_line.add_option("--key <AES key file>", "Specify the file containing the AES key");
    command_line.add_option("--reproducible", "Make the same output for the same input and key");
}

SealSettings read_settings(CommandLine &command_line) {
    SealSettings settings;
    NullArgumentParser help;
    if (command_line.get_option("--help", "", help, false)) {
        command_line.print_usage();
        throw 0u;
    }
    StringArgumentParser input(&settings.input_path);
    if (!command_line.get_option("--input", "", input, false))
        throw CommandLineException(nullptr, "missing input file");
    StringArgumentParser output(&settings.output_path);
    if (!command_line.get_option("--output", "", output, false))
        throw CommandLineException(nullptr, "missing output file");
    StringArgumentParser key(&settings.key_path);
    if (!command_line.get_option("--key", "", key, false))
        throw CommandLineException(nullptr, "missing DFU image encryption key file");
    NullArgumentParser reproducible;
    settings.reproducible = command_line.get_option("--reproducible", "", reproducible, false);
    command_line.check_unused();
    return settings;
}

struct StreamCloser {
    void operator()(FILE *stream) const { std::fclose(stream); }
};
using RandomSource = std::unique_ptr<FILE, StreamCloser>;

RandomSource open_random_source() {
    RandomSource source(std::fopen(kRandomSource, "rb"));
    if (!source) raise_error("cannot open %s", kRandomSource);
    // Unbuffered: take the 64 bytes asked for, not a whole stdio buffer of them.
    std::setvbuf(source.get(), nullptr, _IONBF, 0);
    return source;
}

// Reads 64 bytes from the random source, closes it, and writes the first half of their SHA-256
// digest to `iv`: the IV is never the raw random data.
void make_iv(RandomSource source, uint8_t *iv) {
    uint8_t random[kRandomSize];
    if (std::fread(random, kRandomSize, 1, source.get()) != 1)
        raise_error("cannot read %s", kRandomSource);
    source.reset();
    sha256_context sha;
    sha256_init(&sha);
    sha256_update(&sha, random, kRandomSize);
    sha256_final(&sha, random);
    std::memcpy(iv, random, kIvSize);
}

struct FreeDeleter {
    void operator()(uint8_t *bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// A buffer of exactly `size` bytes, or null. A large one starts on a 2 MiB boundary and asks for
// huge pages: filling a buffer of a gigabyte 4 KiB page by page costs more in page faults than
// encrypting it.
Buffer allocate_buffer(size_t size) {
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size < kHugePage) return Buffer(static_cast<uint8_t *>(std::malloc(size)));
    void *bytes = nullptr;
    if (posix_memalign(&bytes, kHugePage, size) != 0) return nullptr;
    // Only a hint: without huge pages the run is slower, not different.
    madvise(bytes, size, MADV_HUGEPAGE);
    return Buffer(static_cast<uint8_t *>(bytes));
}

void store_le32(uint8_t *p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

int seal(CommandLine &command_line) {
    const SealSettings settings = read_settings(command_line);
    // Before any work: a sealed file written over its key could never be opened again. Sealing
    // the input in place is allowed: it is read whole before the output replaces it.
    if (output_overwrites(settings.output_path, settings.key_path))
        raise_error("the output file must not be the AES key file ('%s')",
                    settings.key_path.c_str());
    // A reproducible run draws nothing: it must not depend on the random source.
    RandomSource random_source = settings.reproducible ? nullptr : open_random_source();

    keep_keys_out_of_dumps();
    File key_file(settings.key_path.c_str(), "rb");
    AesKey key = read_key_file(key_file, "the AES key file size must be 32 bytes");
    const WipeOnExit wipe_key(key);

    File input(settings.input_path.c_str(), "rb");
    input.open();
    const uint64_t input_size = static_cast<uint64_t>(input.size());
    const uint64_t plain_size = (input_size + 19) & ~uint64_t(15);
    std::printf("\nInput file size is %lu bytes", static_cast<unsigned long>(input_size));
    if (input_size >= kInputSizeLimit) raise_error("the input file size must be below 4 GiB");

    const size_t file_size = plain_size + kIvSize + kDigestSize;
    const Buffer buffer = allocate_buffer(file_size);
    if (!buffer) raise_error("cannot allocate memory");
    uint8_t *const plain = buffer.get() + kIvSize;
    uint8_t *const digest = plain + plain_size;

    store_le32(plain, static_cast<uint32_t>(input_size));
    // Only the fill needs it: the input is read over everything before.
    std::memset(plain + 4 + input_size, 0xFF, plain_size - 4 - input_size);
    if (input_size > 0 && input.read(plain + 4, input_size, 1) != 1)
        raise_error("cannot read the input file");
    input.close();

    // The random bytes are read and the IV set before the plaintext is hashed, so that hashing
    // and encryption can share one pass over the buffer.
    aes256_context aes;
    const WipeOnExit wipe_aes(aes);
    aes256_set_key(&aes, key.data());
    if (settings.reproducible)
        derive_input_iv(input, input_size, key, buffer.get());
    else
        make_iv(std::move(random_source), buffer.get());
    std::printf("\nAES random IV: ");
    for (size_t i = 0; i < kIvSize; i++) std::printf("%02X", buffer[i]);
    aes256_set_iv(&aes, buffer.get());

    sha256_context sha;
    sha256_init(&sha);
    hash_encrypt_cbc(&sha, &aes, plain, plain_size);
    sha256_final(&sha, digest);
    aes256_encrypt_cbc(&aes, digest, kDigestSize);

    AtomicFile output(settings.output_path);
    output.open();
    if (output.write(buffer.get(), file_size, 1) != 1 || output.commit() != 0)
        raise_error_with_reason(output.error(), "cannot write the output file ('%s')\n\n",
                                settings.output_path.c_str());
    std::printf("\nWrote %lu bytes to file '%s'\n\n", static_cast<unsigned long>(file_size),
                settings.output_path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    program_start();
    std::printf("\n\nFile Encrypter %s. Copyright (c) the fwtools developers.\n\n", "v1.00");
    CommandLine command_line("sealfile", argc, argv);
    register_options(command_line);
    return run_in_error_frame(command_line, [&] { return seal(command_line); });
}
