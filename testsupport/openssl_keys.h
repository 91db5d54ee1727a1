// Keys made by the openssl command, for the tests of signing and verifying: a folder of every
// kind of key file a user may hand to --sign or --public-key.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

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

// A test suite over the keys above, made once per suite; each test skips, saying why, when the
// openssl command is not installed, and has a scratch folder of its own.
class OpensslKeysTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // The path of the key file `name` (one of the files above).
    static std::string key(const std::string &name);
    // Runs the openssl command with `args`; a failure fails the test.
    static ProgramRun openssl(const std::vector<std::string> &args);
    // Whether `openssl pkeyutl -verify` takes `sig` as the signature of `file` under `public_key`.
    static bool openssl_verifies(const std::string &public_key, const std::string &file, const std::string &sig);

    ScratchDir dir;

private:
    static std::string openssl_;
    static std::unique_ptr<ScratchDir> keys_;
};

}  // namespace testsupport
