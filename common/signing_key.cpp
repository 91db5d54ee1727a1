/*
 * Loads an Ed25519 private key from PEM text and signs with it. The constructor fetches the
 * passphrase first, then lets libcrypto decode the text; libcrypto calls give_passphrase only if
 * the key is encrypted, and the flags left in Passphrase decide which error a failed load raises.
 * sign_file and sign_written both map a file and pass the mapping to sign, which does the
 * cryptography.
 */
#include "signature.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "file_mapping.h"
#include "pem_key.h"
#include "raise_error.h"

namespace {

// PEM_BUFSIZE, the most libcrypto's password callback is given room for, less the NUL.
constexpr size_t PASSPHRASE_MAX = 1023;

// A passphrase, and whether libcrypto asked for one (the key is encrypted). Wiped when it goes.
struct Passphrase {
    char bytes[PASSPHRASE_MAX + 2];  // one more than the limit, to tell a longer line apart
    size_t size = 0;
    // Separate from size, because an empty passphrase is a valid one: given with size 0 differs
    // from no source at all.
    bool given = false;
    bool asked = false;
    ~Passphrase() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Called by libcrypto during PEM_read_bio_PrivateKey. The passphrase's length is the return value,
// so no NUL is copied; -1 makes the decoding fail. Setting asked even then lets the constructor
// tell an encrypted key from a file that holds no key.
extern "C" int give_passphrase(char *buffer, int capacity, int, void *user) {
    Passphrase *passphrase = static_cast<Passphrase *>(user);
    passphrase->asked = true;
    if (!passphrase->given || passphrase->size > size_t(capacity)) return -1;
    std::memcpy(buffer, passphrase->bytes, passphrase->size);
    return int(passphrase->size);
}

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void take_passphrase(Passphrase *passphrase, const char *text, size_t size) {
    // Checked before the copy, which keeps the memcpy within bytes.
    if (size > PASSPHRASE_MAX) raise_error("the passphrase is longer than %zu bytes", PASSPHRASE_MAX);
    std::memcpy(passphrase->bytes, text, size);
    passphrase->size = size;
    passphrase->given = true;
}

// The first line of `path` without its line feed, as openssl's -passin file: reads it (a CR
// before the line feed stays part of the passphrase there too).
void read_passphrase_file(Passphrase *passphrase, const std::string &path) {
    File file(path.c_str(), "rb");
    file.open();
    // Must precede the first read: a stream buffer would hold a second copy of the passphrase,
    // which ~Passphrase doesn't wipe.
    file.disable_buffering();
    if (file.read_line(passphrase->bytes, sizeof passphrase->bytes) == nullptr) {
        take_passphrase(passphrase, "", 0);  // an empty file: the empty passphrase
        return;
    }
    size_t size = std::strlen(passphrase->bytes);
    if (size > 0 && passphrase->bytes[size - 1] == '\n') size--;
    // The 1025-byte array has room for 1023 bytes, a line feed and the NUL. A line of 1024 bytes
    // or more leaves size at 1024 and is refused rather than cut short.
    if (size > PASSPHRASE_MAX) raise_error("the passphrase is longer than %zu bytes", PASSPHRASE_MAX);
    passphrase->size = size;
    passphrase->given = true;
}

void fetch_passphrase(Passphrase *passphrase, const std::string &source) {
    if (source.empty()) return;
    check_passphrase_source(source);
    // Splits at the first colon only, so "file:/keys/a:b" gives "/keys/a:b".
    const std::string where = source.substr(source.find(':') + 1);
    if (starts_with(source, "env:")) {
        const char *value = std::getenv(where.c_str());
        if (value == nullptr) raise_error("the passphrase variable '%s' is not set", where.c_str());
        take_passphrase(passphrase, value, std::strlen(value));
    } else {
        read_passphrase_file(passphrase, where);
    }
}

// A file others may read gives the key away even when nobody is meant to: ssh refuses such
// keys; a warning is enough here.
std::string permission_warning_for(const std::string &file) {
    // Mode 0640 gives the warning, 0600 doesn't. A pipe, or a file that can't be examined, gives
    // no warning either.
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & (S_IRGRP | S_IROTH)))
        return "";
    return "the signing key file '" + file + "' may be read by its group or others; " +
           "make it private with: chmod 600 '" + file + "'";
}

}  // namespace

void check_passphrase_source(const std::string &source) {
    if (starts_with(source, "pass:"))
        raise_error("a passphrase is never taken from the command line: give it as env:NAME or "
                    "file:PATH");
    const bool known = starts_with(source, "env:") || starts_with(source, "file:");
    // source.back() needs a non-empty string, which a known prefix ensures. "env:" and "file:"
    // with nothing after them end in the colon and are refused.
    if (!known || source.back() == ':')
        raise_error("the passphrase source must be env:NAME or file:PATH");
}

SigningKey::SigningKey(const std::string &key_file, const std::string &passphrase_source)
    : file_(key_file) {
    Passphrase passphrase;
    fetch_passphrase(&passphrase, passphrase_source);
    const PemKeyText text(key_file);
    EVP_PKEY *key = nullptr;
    // Text that is too long leaves key null with asked false, and so ends in the "not an Ed25519
    // private key" error.
    if (!text.too_long()) {
        BIO *bio = text.open_bio();
        key = PEM_read_bio_PrivateKey(bio, nullptr, give_passphrase, &passphrase);
        BIO_free(bio);
    }
    // Empties libcrypto's error queue of this thread, so that a failed decode leaves nothing for a
    // later call to find.
    ERR_clear_error();
    // key_ owns the key from here on, so the errors raised below free it; key remains a borrowed
    // pointer.
    key_.reset(key);
    if (key == nullptr) {
        // The order matters: asked without given means no source was named, asked alone means the
        // passphrase didn't decrypt the key, and neither means there was no encrypted key to open.
        if (passphrase.asked && !passphrase.given)
            raise_error("the signing key '%s' is protected by a passphrase: give it with "
                        "--sign-pass env:NAME or --sign-pass file:PATH", key_file.c_str());
        if (passphrase.asked) raise_error("wrong passphrase for the signing key '%s'", key_file.c_str());
        raise_error("the signing key '%s' is not an Ed25519 private key (PEM, as openssl genpkey "
                    "-algorithm ed25519 makes)", key_file.c_str());
    }
    if (!EVP_PKEY_is_a(key, "ED25519"))
        raise_error("the signing key '%s' holds a key of type %s, not Ed25519", key_file.c_str(),
                    key_type_name(key).c_str());
    key_id_ = key_id_of(key, key_file);
    permission_warning_ = permission_warning_for(key_file);
}

Signature SigningKey::sign(const uint8_t *message, size_t size) const {
    Signature signature{};
    // Goes in as the room available and comes back as the length written, which must still be 64.
    size_t signature_size = signature.size();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 hashes the message itself; the one-shot
    // EVP_DigestSign takes the whole message at once.
    const bool signed_ok =
        context != nullptr &&
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
        EVP_DigestSign(context, signature.data(), &signature_size, message, size) == 1 &&
        signature_size == signature.size();
    // Freed before the error is raised, so neither outcome leaks it; a null context is accepted.
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    if (!signed_ok) raise_error("cannot sign with the key '%s'", file_.c_str());
    return signature;
}

Signature SigningKey::sign_file(const std::string &path) const {
    const FileMapping mapping(path);
    return sign(mapping.data(), mapping.size());
}

Signature SigningKey::sign_written(FILE *stream, const std::string &name) const {
    // Cleared so that a failed flush that sets no errno is reported as EIO and not as some older
    // error.
    errno = 0;
    if (fflush(stream) != 0) throw FileException(name.c_str(), std::strerror(errno ? errno : EIO));
    // Read after the flush, when the bytes up to this position are in the file and the mapping can
    // see them.
    const off64_t written = ftello64(stream);
    if (written < 0) throw FileException(name.c_str(), std::strerror(errno));
    const FileMapping mapping(fileno(stream), uint64_t(written), name);
    return sign(mapping.data(), mapping.size());
}
