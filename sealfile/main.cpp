// sealfile: encrypts one file with AES-256-CBC under a 32-byte key file, into the sealed file
// format of common/sealed_format.h.
//
// The input is read, hashed and encrypted a block at a time (sealing_stream.h) and each block
// written at once through an atomic output: memory stays the same few MiB for any input, and
// sealing a file in place never loses it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/atomic_file.h"
#include "common/command_line.h"
#include "common/error_frame.h"
#include "common/file.h"
#include "common/key_file.h"
#include "common/key_memory.h"
#include "common/printable_name.h"
#include "common/program_notice.h"
#include "common/progress.h"
#include "common/program_start.h"
#include "common/raise_error.h"
#include "common/run_files.h"
#include "common/standard_output.h"
#include "common/sealed_format.h"
#include "common/signed_output.h"
#include "input_iv.h"
#include "sealing_stream.h"
#include "submodules/aes256/src/aes256.h"
#include "submodules/sha256/src/sha256.h"

namespace {

constexpr const char *kRandomSource = "/dev/random";
constexpr size_t kRandomSize = 64;

struct SealSettings {
    std::string input_path;
    std::string output_path;
    std::string key_path;
    bool reproducible = false;  // the IV derived from the key and the input, not random
    SignOptions sign;           // --sign and --sign-pass
    bool quiet = false;         // no progress display (common/progress.h)
};

void register_options(CommandLine &command_line) {
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--input <input file>", "Specify the input file");
    command_line.add_option("--output <output file>", "Specify the output file");
    command_line.add_option("--key <AES key file>", "Specify the file containing the AES key");
    command_line.add_option("--reproducible", "Make the same output for the same input and key");
    add_sign_options(command_line);
    command_line.add_option("--quiet", "Show no progress line on a terminal during long work");
}

SealSettings read_settings(CommandLine &command_line) {
    SealSettings settings;
    command_line.stop_on_help();
    StringArgumentParser input(&settings.input_path);
    if (!command_line.get_option("--input", "", input, false))
        throw CommandLineException(nullptr, "missing input file");
    StringArgumentParser output(&settings.output_path);
    if (!command_line.get_option("--output", "", output, false))
        throw CommandLineException(nullptr, "missing output file");
    settings.output_path = output_file_path(settings.output_path.c_str());
    // A sealed file written to standard output leaves it to the sealed bytes alone.
    move_report_off_output(settings.output_path.c_str());
    StringArgumentParser key(&settings.key_path);
    if (!command_line.get_option("--key", "", key, false))
        throw CommandLineException(nullptr, "missing DFU image encryption key file");
    NullArgumentParser reproducible;
    settings.reproducible = command_line.get_option("--reproducible", "", reproducible, false);
    settings.sign = read_sign_options(command_line);
    NullArgumentParser quiet;
    settings.quiet = command_line.get_option("--quiet", "", quiet, false);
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
    std::memcpy(iv, random, SEALED_IV_SIZE);
}

int seal(CommandLine &command_line) {
    const SealSettings settings = read_settings(command_line);
    // Before any work: a sealed file written over its key could never be opened again. Sealing
    // the input in place is allowed: each block of it is read before its sealed form is written.
    if (output_is_input(settings.output_path, settings.key_path))
        raise_error("the output file must not be the AES key file ('%s')",
                    printable_name(settings.key_path).c_str());
    progress_enable(!settings.quiet);
    // A reproducible run draws nothing: it must not depend on the random source.
    RandomSource random_source = settings.reproducible ? nullptr : open_random_source();

    keep_keys_out_of_dumps();
    const std::unique_ptr<SigningKey> signing_key = load_signing_key(settings.sign, settings.output_path);
    File key_file(settings.key_path.c_str(), "rb");
    AesKey key = read_key_file(key_file, "the AES key file size must be 32 bytes");
    const WipeOnExit wipe_key(key);
    // Before the input is read: a run bound to fail on its files does so at once.
    check_input_file(settings.input_path);
    check_output_place(settings.output_path);

    File input(settings.input_path.c_str(), "rb");
    input.open_input();
    const uint64_t input_size = static_cast<uint64_t>(input.size());
    std::printf("\nInput file size is %lu bytes", static_cast<unsigned long>(input_size));
    if (input_size >= SEALED_INPUT_LIMIT) raise_error("the input file size must be below 4 GiB");

    // The random bytes are read and the IV set before the input, so that hashing and
    // encryption can share one pass over each block as it is read.
    aes256_context aes;
    const WipeOnExit wipe_aes(aes);
    aes256_set_key(&aes, key.data());
    uint8_t iv[SEALED_IV_SIZE];
    if (settings.reproducible)
        derive_input_iv(input, input_size, key, iv);
    else
        make_iv(std::move(random_source), iv);
    aes256_set_iv(&aes, iv);

    SealingStream sealed(input, input_size, &aes);
    std::span<const uint8_t> piece = sealed.next();
    std::printf("\nAES random IV: ");
    for (uint8_t byte : iv) std::printf("%02X", byte);

    AtomicFile output(settings.output_path);
    output.open();
    const auto cannot_write = [&] {
        raise_error_with_reason(output.error(), "cannot write the output file ('%s')\n\n",
                                printable_name(settings.output_path).c_str());
    };
    if (output.write(iv, SEALED_IV_SIZE, 1) != 1) cannot_write();
    {
        // Erased before the report goes on (its step ends with this block).
        const ProgressStep progress("Sealing", sealed.plaintext_size());
        uint64_t done = 0;
        for (; !piece.empty(); piece = sealed.next()) {
            if (output.write(piece.data(), piece.size(), 1) != 1) cannot_write();
            progress_update(done += piece.size());
        }
    }
    if (commit_signed_output(output, signing_key.get()) != 0) cannot_write();
    const uint64_t file_size = sealed_file_size(input_size);
    std::printf("\nWrote %lu bytes to file '%s'\n\n", static_cast<unsigned long>(file_size),
                printable_name(settings.output_path).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    program_start();
    print_program_notice("File Encrypter", SEALFILE_VERSION);
    CommandLine command_line("sealfile", argc, argv);
    register_options(command_line);
    return run_in_error_frame(command_line, [&] { return seal(command_line); });
}
