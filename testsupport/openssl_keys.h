// Keys made by the openssl command, for the tests of signing and verifying: a folder of every
// kind of key file a user may hand to --sign or --public-key.
#pragma once

#include <string>

namespace testsupport {

// The openssl command's path, or "" when it is not installed (the tests then skip).
std::string openssl_path();

// The passphrase of encrypted.pem, also the first line of passphrase.txt.
inline constexpr char TEST_PASSPHRASE[] = "correct horse battery staple";

// Makes in `folder`, with the openssl command `openssl`, each file mode 0600:
//   ed.pem other.pem third.pem   Ed25519 private keys, each with its NAME_pub.pem public key
//   encrypted.pem                an Ed25519 key under TEST_PASSPHRASE, encrypted_pub.pem
//   rsa.pem rsa_pub.pem ec.pem x25519.pem   keys of other types
//   aes.key                      32 bytes, an AES key file
//   garbage.pem empty.pem        a PEM frame around no key; an empty file
//   passphrase.txt wrong_passphrase.txt     passphrase files, the right one and another
// Fails the running test (and returns false) when an openssl command fails.
bool make_openssl_keys(const std::string &openssl, const std::string &folder);

}  // namespace testsupport
