/*
 * Carries a signed run from its options to its two files. read_sign_options fills SignOptions,
 * load_signing_key turns them into a key or null, and commit_signed_output takes that key once the
 * output is fully written. A null key means an unsigned run all the way through. Failures of the
 * output come back as error numbers, while those of the signature file are thrown.
 */
#include "signed_output.h"

#include <sys/stat.h>

#include <cstdio>

#include "file.h"
#include "printable_name.h"
#include "raise_error.h"
#include "run_files.h"
#include "standard_output.h"

void add_sign_options(CommandLine &command_line) {
    command_line.add_option("--sign <Ed25519 key file>",
                            "Also write OUTPUT.sig, an Ed25519 signature of the output");
    command_line.add_option("--sign-pass <env:NAME|file:PATH>",
                            "Specify where the signing key's passphrase is read from");
}

SignOptions read_sign_options(CommandLine &command_line) {
    SignOptions options;
    StringArgumentParser key(&options.key_file);
    // Looked up before --sign-pass, whose check below needs to know whether a key file was given.
    command_line.get_option("--sign", "", key, false);
    StringArgumentParser passphrase(&options.passphrase_source);
    if (command_line.get_option("--sign-pass", "", passphrase, false)) {
        if (options.key_file.empty())
            throw CommandLineException("--sign-pass", "a passphrase needs a signing key (--sign)");
        check_passphrase_source(options.passphrase_source);
    }
    return options;
}

std::unique_ptr<SigningKey> load_signing_key(const SignOptions &options, const std::string &output_path) {
    if (options.key_file.empty()) return nullptr;
    // Compared before the key is loaded, so a mistyped output that names the key file ends the run
    // with the key intact.
    if (output_is_input(output_path, options.key_file))
        raise_error("the output file must not be the signing key file ('%s')",
                    printable_name(options.key_file).c_str());
    struct stat status;
    // An output that doesn't exist yet makes stat fail, which counts as not special: it will be
    // created as a regular file.
    const bool special = stat(output_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    if (special || is_standard_output(output_path.c_str()))
        raise_error("cannot sign an output that is not a regular file ('%s'): the signature file goes beside it",
                    printable_name(output_path).c_str());
    auto key = std::make_unique<SigningKey>(options.key_file, options.passphrase_source);
    if (!key->permission_warning().empty()) std::printf("\nWARNING: %s", key->permission_warning().c_str());
    return key;
}

int commit_signed_output(AtomicFile &output, const SigningKey *key) {
    if (key == nullptr) {
        const bool beside = !output.special();
        // A failed commit returns before the removal below, so the old output keeps the signature
        // that matches it.
        if (const int err = output.commit()) return err;
        if (beside && remove_stale_signature(output.path()))
            std::printf("\nWARNING: removed '%s': an earlier signature cannot match the new output",
                        printable_name(signature_path(output.path())).c_str());
        return 0;
    }

    // Every byte reaches the file before it is signed; a write error found now is the output's.
    if (const int err = output.flush()) return err;
    // Must come before output.commit(): the signature is made from the open stream, up to its
    // current position.
    const Signature signature = key->sign_written(output.stream(), output.path());
    const std::string signature_file = signature_path(output.path());
    AtomicFile signature_output(signature_file);
    signature_output.open();
    // Raises with the error held by signature_output, so it fits a failed write, flush or commit
    // alike.
    const auto cannot_write_signature = [&] {
        raise_error_with_reason(signature_output.error(), "cannot write the signature file ('%s')",
                                printable_name(signature_file).c_str());
    };
    // The signature is written as one item of 64 bytes, so a result of 1 means all of it. Flushing
    // here brings out a full disk while the output can still be abandoned.
    if (signature_output.write(signature.data(), signature.size(), 1) != 1 || signature_output.flush() != 0)
        cannot_write_signature();
    // The signature file is discarded with its object when the output fails to commit.
    if (const int err = output.commit()) return err;
    if (signature_output.commit() != 0) {
        // The new output is already in place, so a signature file still there belongs to the old
        // one.
        remove_stale_signature(output.path());
        cannot_write_signature();
    }
    std::printf("\nSignature: key %s, file '%s'", key->key_id().c_str(), printable_name(signature_file).c_str());
    return 0;
}
