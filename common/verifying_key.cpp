#include "signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "file_mapping.h"
#include "pem_key.h"
#include "raise_error.h"

namespace {

// Never prompts: a public key needs no passphrase, and an encrypted file is no public key.
extern "C" int refuse_passphrase(char *, int, int, void *) { return -1; }

}  // namespace

VerifyingKey::VerifyingKey(const std::string &public_key_file) : file_(public_key_file) {
    const PemKeyText text(public_key_file);
    // Checked on the text first: libcrypto would derive the public half from a private key in
    // the clear, and a verifier that takes private keys invites copying them to build servers.
    if (text.holds("PRIVATE KEY-----"))
        raise_error("the public key file '%s' holds a private key: give its public key, made "
                    "with: openssl pkey -in %s -pubout -out %s.pub",
                    public_key_file.c_str(), public_key_file.c_str(), public_key_file.c_str());
    EVP_PKEY *key = nullptr;
    if (!text.too_long()) {
        BIO *bio = text.open_bio();
        key = PEM_read_bio_PUBKEY(bio, nullptr, refuse_passphrase, nullptr);
        BIO_free(bio);
    }
    ERR_clear_error();
    key_.reset(key);
    if (key == nullptr)
        raise_error("the public key file '%s' is not an Ed25519 public key (PEM, as openssl pkey "
                    "-pubout writes)", public_key_file.c_str());
    if (!EVP_PKEY_is_a(key, "ED25519"))
        raise_error("the public key file '%s' holds a key of type %s, not Ed25519",
                    public_key_file.c_str(), key_type_name(key).c_str());
    key_id_ = key_id_of(key, public_key_file);
}

bool VerifyingKey::verify(const uint8_t *message, size_t size,
                          const std::vector<uint8_t> &signature) const {
    if (signature.size() != SIGNATURE_SIZE) return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool good =
        context != nullptr &&
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
        EVP_DigestVerify(context, signature.data(), signature.size(), message, size) == 1;
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    return good;
}

std::optional<size_t> find_signing_key(const std::vector<VerifyingKey> &keys,
                                       const std::string &path,
                                       const std::vector<uint8_t> &signature) {
    const FileMapping mapping(path);
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i].verify(mapping.data(), mapping.size(), signature)) return i;
    return std::nullopt;
}
