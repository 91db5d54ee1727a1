// Detached Ed25519 signatures over whole files: the signing key of flashwrap --sign and sealfile
// --sign, the public keys of flashcheck --public-key, and the signature file beside the output.
//
// A signature is pure Ed25519 (RFC 8032, no pre-hash, no context) over every byte of a file,
// stored raw: 64 bytes, exactly what
//     openssl pkeyutl -sign -rawin -inkey KEY.pem -in FILE -out FILE.sig
// writes, so that anyone can check it with
//     openssl pkeyutl -verify -pubin -inkey PUB.pem -rawin -in FILE -sigfile FILE.sig
// Ed25519 is deterministic: the same key and bytes give the same signature on every run.
//
// The cryptography is OpenSSL's libcrypto (EVP_PKEY, EVP_DigestSign, EVP_DigestVerify). Files are
// signed and verified from a read-only mapping (file_mapping.h), never from a copy in memory:
// pure Ed25519 reads the message twice, and an output may be a gigabyte.
//
// Errors follow the object-style programs: raise_error (std::runtime_error) with the messages
// listed below, FileException for a file that cannot be opened, read or mapped. No message and
// no exception ever holds key material; private key bytes are wiped once loaded and freed with
// the key, passphrases as soon as the key is decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

inline constexpr size_t SIGNATURE_SIZE = 64;
using Signature = std::array<uint8_t, SIGNATURE_SIZE>;

// The signature file that goes with `file`: `file` + ".sig".
std::string signature_path(const std::string &file);

// The key id of an Ed25519 key: the first 8 bytes of SHA-256 over its 32-byte raw public key,
// as 16 lower-case hex digits. The same for a private key and its public key.
using KeyId = std::string;

// What the two key classes hold: a libcrypto key, freed with them (EVP_PKEY_free wipes a
// private key's bytes). So both classes move and never copy: a std::vector of them is built
// with emplace_back.
struct FreeKey {
    void operator()(EVP_PKEY *key) const;
};
using KeyPointer = std::unique_ptr<EVP_PKEY, FreeKey>;

// ---- signing ----

// Checks a passphrase source as the user gave it (--sign-pass), before any key is read:
// "env:NAME" (the environment variable NAME) or "file:PATH" (the first line of the file PATH,
// without its line feed, as openssl's -passin file: reads it). Errors:
//   "a passphrase is never taken from the command line: give it as env:NAME or file:PATH"
//       for "pass:..."
//   "the passphrase source must be env:NAME or file:PATH"   anything else, an empty NAME or PATH
// SigningKey checks its source the same way.
void check_passphrase_source(const std::string &source);

class SigningKey {
public:
    // Loads `key_file`, a PKCS#8 PEM Ed25519 private key as `openssl genpkey -algorithm ed25519`
    // writes it, in the clear or encrypted under a passphrase from `passphrase_source` ("" for
    // none; see check_passphrase_source). A pipe works too; a key file is read up to 64 KiB.
    // Errors (raise_error), key_file standing for the name as given:
    //   "the signing key 'KEY' is protected by a passphrase: give it with --sign-pass env:NAME
    //    or --sign-pass file:PATH"                     encrypted, and no passphrase source
    //   "wrong passphrase for the signing key 'KEY'"  encrypted, and it does not decrypt
    //   "the signing key 'KEY' holds a key of type T, not Ed25519"   RSA, EC, X25519, ...
    //   "the signing key 'KEY' is not an Ed25519 private key (PEM, as openssl genpkey
    //    -algorithm ed25519 makes)"                   anything else: a raw AES key file,
    //                                                  a public key, text, an empty file
    //   "the passphrase variable 'NAME' is not set"   env:NAME with NAME unset
    //   "the passphrase is longer than 1023 bytes"
    // plus the errors of check_passphrase_source, and FileException for a key file or
    // passphrase file that cannot be opened or read.
    SigningKey(const std::string &key_file, const std::string &passphrase_source);

    const std::string &file() const { return file_; }
    const KeyId &key_id() const { return key_id_; }
    // Empty, or the text of one warning line for the caller to print (without "WARNING: "):
    // the key file is a regular file that its group or others may read.
    const std::string &permission_warning() const { return permission_warning_; }

    // The signature of `size` bytes at `message` (any pointer when size is 0).
    Signature sign(const uint8_t *message, size_t size) const;
    // The signature of every byte of the regular file `path` (an empty file too).
    Signature sign_file(const std::string &path) const;
    // The signature of what has been written so far to `stream`, an output open on a regular
    // file (AtomicFile::stream() before commit, whatever its kind): flushes the stream and
    // signs bytes 0 up to its position, from a mapping of the file. Bytes past the position (an
    // output written in place, cut to length only at commit) are not signed. `name` names the
    // output in errors: a failed flush throws FileException(name, reason); a stream that is not
    // on a regular file (/dev/null, a pipe) throws FileException(name, "Invalid argument").
    Signature sign_written(FILE *stream, const std::string &name) const;

private:
    std::string file_;
    KeyPointer key_;
    KeyId key_id_;
    std::string permission_warning_;
};

// ---- verifying ----

class VerifyingKey {
public:
    // Loads `public_key_file`, a PEM SubjectPublicKeyInfo Ed25519 public key as
    // `openssl pkey -in KEY.pem -pubout` writes it. Errors (raise_error):
    //   "the public key file 'PUB' holds a private key: give its public key, made with: openssl
    //    pkey -in PUB -pubout -out PUB.pub"           any PEM private key, encrypted or not
    //   "the public key file 'PUB' holds a key of type T, not Ed25519"
    //   "the public key file 'PUB' is not an Ed25519 public key (PEM, as openssl pkey -pubout
    //    writes)"                                      anything else
    // and FileException for a file that cannot be opened or read.
    explicit VerifyingKey(const std::string &public_key_file);

    const std::string &file() const { return file_; }
    const KeyId &key_id() const { return key_id_; }

    // Whether `signature` is a good signature of `size` bytes at `message` under this key.
    // A signature of any size but SIGNATURE_SIZE is bad.
    bool verify(const uint8_t *message, size_t size, const std::vector<uint8_t> &signature) const;

private:
    std::string file_;
    KeyPointer key_;
    KeyId key_id_;
};

// The first of `keys` under which `signature` is good for every byte of the regular file
// `path` (mapped once for all of them), or none. FileException when `path` cannot be mapped.
std::optional<size_t> find_signing_key(const std::vector<VerifyingKey> &keys,
                                       const std::string &path,
                                       const std::vector<uint8_t> &signature);

// ---- the signature file ----

// The bytes of the signature file `path`, or none when it does not exist (ENOENT). At most
// SIGNATURE_SIZE + 1 bytes are read: a longer file is a bad signature whatever follows.
// FileException for any other failure to open or read it.
std::optional<std::vector<uint8_t>> read_signature_file(const std::string &path);

// For an output just committed without a signature: removes signature_path(output), which
// can no longer match. Returns whether there was one to remove; FileException when it exists
// but cannot be removed.
bool remove_stale_signature(const std::string &output);
