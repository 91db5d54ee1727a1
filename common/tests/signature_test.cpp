// Ed25519 signing and verifying (common/signature.h) against independent truth: the RFC 8032
// test vectors, and the openssl command, which signs and verifies the same files both ways.
// The keys of the other cases come from `openssl genpkey`; the tests skip, saying why, where the
// command is missing.
#include "common/signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/file.h"
#include "testsupport/file_bytes.h"
#include "testsupport/openssl_keys.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::write_text;

// Two digits make a byte, so "af82" gives AF 82. An odd last digit is dropped without notice, and
// std::stoul throws on a pair that does not start with a hex digit.
Bytes from_hex(const std::string &hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string to_hex(const uint8_t *bytes, size_t size) {
    std::string hex;
    // Two digits and the terminating NUL. The %02x keeps a leading zero, so 0x0b gives "0b" and
    // the text stays two characters per byte.
    char digits[3];
    for (size_t i = 0; i < size; i++) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    return hex;
}

// A PEM file of one DER structure.
std::string pem(const char *label, const Bytes &der) {
    // EVP_EncodeBlock writes four characters for every three bytes, rounded up, and then a NUL.
    // For the 48-byte private key that is 4 * (50 / 3) = 64 characters plus one; the resize then
    // cuts the string to the returned length, which leaves the NUL out.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    base64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(base64.data()),
                                         der.data(), int(der.size()))));
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    // PEM breaks its base64 into lines of 64 characters; substr gives a shorter last line when
    // fewer are left.
    for (size_t i = 0; i < base64.size(); i += 64) text += base64.substr(i, 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

// The fixed DER of an Ed25519 key (RFC 8410): a PKCS#8 private key is this prefix and the
// 32-byte seed, a SubjectPublicKeyInfo that prefix and the 32-byte public key.
std::string private_key_pem(const Bytes &seed) {
    // The lengths inside the prefix are fixed for a 32-byte seed: its second byte, 0x2e = 46,
    // counts the 14 prefix bytes after it and the seed. A seed of another size would make
    // malformed DER.
    Bytes der = from_hex("302e020100300506032b657004220420");
    der.insert(der.end(), seed.begin(), seed.end());
    return pem("PRIVATE KEY", der);
}
std::string public_key_pem(const Bytes &public_key) {
    // The same arithmetic holds here: 0x2a = 42 is the remaining 10 prefix bytes and the 32 bytes
    // of the key.
    Bytes der = from_hex("302a300506032b6570032100");
    der.insert(der.end(), public_key.begin(), public_key.end());
    return pem("PUBLIC KEY", der);
}

// Computed with OpenSSL directly, so the key ids are checked against a digest that does not come
// from the code under test. The buffer fits the largest digest, and size says how much of it was
// filled.
std::string sha256_hex(const Bytes &bytes) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return to_hex(digest, size);
}

// Copies a signature into the vector form that write_file and find_signing_key are given in these
// tests.
Bytes bytes_of(const Signature &signature) { return Bytes(signature.begin(), signature.end()); }

// The message a refusal raised, or what else happened.
template <typename Action>
std::string error_of(Action action) {
    try {
        action();
        // Stands for success, so one string comparison covers both an unexpected refusal and a
        // missing one.
        return "(no error)";
    } catch (const std::runtime_error &e) {
        return e.what();
    } catch (const FileException &e) {
        // Reached only while FileException is not derived from std::runtime_error; otherwise the
        // handler above would take it and the file name would be lost from the text the tests
        // compare.
        return std::string("FileException: ") + e.file_name() + ": " + e.what();
    }
}

// ---- RFC 8032 ----

struct Rfc8032Vector {
    // The name labels the case in a failure trace; the other fields are hex strings, decoded by
    // from_hex when the test uses them.
    const char *name;
    const char *secret_key;
    const char *public_key;
    const char *message;
    // 128 hex digits for the 64 bytes of an Ed25519 signature, in the lower case that to_hex
    // produces, since the test compares the text.
    const char *signature;
};

// RFC 8032 section 7.1.
const Rfc8032Vector RFC8032_VECTORS[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
     "9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
     "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
     "dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
     "eebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6643"
     "1e0303dca179c138ac17ad9bef1177331a704"},
};

// Each vector goes through real files: the raw keys are wrapped as PEM, the message is signed from
// disk, and the published signature, not the one just made, is then verified. An error shared by
// signing and verifying would therefore still show.
TEST(Rfc8032, SigningAFileGivesThePublishedSignatureAndItVerifies) {
    testsupport::ScratchDir dir;
    for (const Rfc8032Vector &vector : RFC8032_VECTORS) {
        SCOPED_TRACE(vector.name);
        write_text(dir.file("key.pem"), private_key_pem(from_hex(vector.secret_key)));
        write_text(dir.file("pub.pem"), public_key_pem(from_hex(vector.public_key)));
        write_file(dir.file("message"), from_hex(vector.message));
        // The empty permission_warning() expected below needs a key file that its group and others
        // cannot read.
        chmod(dir.file("key.pem").c_str(), 0600);

        const SigningKey key(dir.file("key.pem"), "");
        const Signature signature = key.sign_file(dir.file("message"));
        EXPECT_EQ(to_hex(signature.data(), signature.size()), vector.signature);
        // The id is the first 16 hex digits, so 8 bytes, of the SHA-256 of the raw 32-byte public
        // key, not of its PEM or DER form. Both kinds of key must arrive at the same id.
        const std::string key_id = sha256_hex(from_hex(vector.public_key)).substr(0, 16);
        EXPECT_EQ(key.key_id(), key_id);
        EXPECT_EQ(key.permission_warning(), "");

        std::vector<VerifyingKey> public_key;
        // Built in place because a braced list would have to copy the key.
        public_key.emplace_back(dir.file("pub.pem"));
        EXPECT_EQ(public_key[0].key_id(), key_id);
        EXPECT_EQ(find_signing_key(public_key, dir.file("message"), from_hex(vector.signature)),
                  std::optional<size_t>(0));
    }
}

// ---- keys made by the openssl command ----

using testsupport::TEST_PASSPHRASE;

// The fixture base supplies the scratch directory, the key files by name and the calls to the
// openssl command; this class adds a way to load several public keys at once.
class Signatures : public testsupport::OpensslKeysTest {
protected:
    // The public keys of these files, in this order (the keys move, they do not copy).
    static std::vector<VerifyingKey> public_keys(const std::vector<std::string> &names) {
        std::vector<VerifyingKey> keys;
        for (const std::string &name : names) keys.emplace_back(key(name));
        return keys;
    }
};

// The openssl command cannot sign an empty file ("Could not allocate 0 bytes"); RFC 8032's
// TEST 1 covers that case.
TEST_F(Signatures, OursAndOpensslSignTheSameBytesAndVerifyEachOther) {
    // A single byte, a size three bytes past 4096, and 3 MiB, so that the data is not always small
    // or a round number of blocks.
    for (size_t size : {size_t(1), size_t(4099), size_t(3) << 20}) {
        SCOPED_TRACE(size);
        const std::string file = dir.file("data.bin");
        write_file(file, testsupport::pseudo_random_bytes(size, size + 1));

        // The first direction: a signature made here must satisfy the openssl command.
        const SigningKey ours(key("ed.pem"), "");
        write_file(file + ".sig", bytes_of(ours.sign_file(file)));
        EXPECT_TRUE(openssl_verifies(key("ed_pub.pem"), file, file + ".sig"));

        // The other direction. With -rawin the command signs the bytes of the file themselves
        // instead of taking the input as a finished digest.
        openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key("ed.pem"), "-in", file, "-out",
                 dir.file("openssl.sig")});
        const Bytes theirs = read_file(dir.file("openssl.sig"));
        EXPECT_EQ(theirs, read_file(file + ".sig"));  // Ed25519 is deterministic
        EXPECT_EQ(find_signing_key(public_keys({"ed_pub.pem"}), file, theirs),
                  std::optional<size_t>(0));
    }
}

TEST_F(Signatures, AnEncryptedKeyOpensWithItsPassphraseFromTheEnvironmentOrAFile) {
    const std::string file = dir.file("data.bin");
    write_file(file, testsupport::pseudo_random_bytes(1000, 3));
    // The environment belongs to the whole process, so the variable is removed again at the end of
    // the test.
    setenv("FWTOOLS_TEST_PASSPHRASE", TEST_PASSPHRASE, 1);
    for (const std::string &source :
         {std::string("env:FWTOOLS_TEST_PASSPHRASE"), "file:" + key("passphrase.txt")}) {
        SCOPED_TRACE(source);
        const SigningKey signing(key("encrypted.pem"), source);
        // Equal ids show that the passphrase opened the intended key, before any signature is made
        // with it.
        EXPECT_EQ(signing.key_id(), VerifyingKey(key("encrypted_pub.pem")).key_id());
        write_file(file + ".sig", bytes_of(signing.sign_file(file)));
        EXPECT_TRUE(openssl_verifies(key("encrypted_pub.pem"), file, file + ".sig"));
    }
    unsetenv("FWTOOLS_TEST_PASSPHRASE");
}

TEST_F(Signatures, AnyChangeToFileOrSignatureOrKeyIsBad) {
    const std::string file = dir.file("data.bin");
    const Bytes data = testsupport::pseudo_random_bytes(1000, 5);
    write_file(file, data);
    const Bytes signature = bytes_of(SigningKey(key("ed.pem"), "").sign_file(file));
    const std::vector<VerifyingKey> right = public_keys({"ed_pub.pem"});
    // An assertion that ends the test: if the untouched file did not verify, the refusals below
    // would prove nothing.
    ASSERT_EQ(find_signing_key(right, file, signature), std::optional<size_t>(0));

    for (size_t at : {size_t(0), size_t(1), size_t(500), size_t(999)}) {
        // Starts from the original data each round, so exactly one bit differs, at the first,
        // second, a middle or the last byte.
        Bytes changed = data;
        changed[at] ^= 0x01;
        write_file(file, changed);
        EXPECT_EQ(find_signing_key(right, file, signature), std::nullopt) << "file byte " << at;
    }
    // Puts the original file back, so that from here on the signature or the key alone can be the
    // cause of a refusal.
    write_file(file, data);
    // Bytes 0 and 31 are the ends of the first half of an Ed25519 signature (R), 32 and 63 those
    // of the second (S), so both halves are covered at both ends.
    for (size_t at : {size_t(0), size_t(31), size_t(32), size_t(63)}) {
        Bytes changed = signature;
        changed[at] ^= 0x80;
        EXPECT_EQ(find_signing_key(right, file, changed), std::nullopt) << "signature byte " << at;
    }
    Bytes longer = signature;
    longer.push_back(0);
    // Lengths of 0, 63 and 65 bytes. A wrong length counts as "no key signed this" and does not
    // raise an error.
    for (const Bytes &sized : {Bytes(), Bytes(signature.begin(), signature.end() - 1), longer})
        EXPECT_EQ(find_signing_key(right, file, sized), std::nullopt) << sized.size() << " bytes";

    // File and signature are both intact here; the key alone is the wrong one.
    EXPECT_EQ(find_signing_key(public_keys({"other_pub.pem"}), file, signature), std::nullopt);
}

TEST_F(Signatures, OfSeveralPublicKeysTheOneThatSignedIsNamed) {
    const std::string file = dir.file("data.bin");
    write_file(file, testsupport::pseudo_random_bytes(300, 9));
    // The signer's position in this list is what find_signing_key returns, so the order here must
    // agree with the indexes in the loop below.
    const std::vector<VerifyingKey> keys =
        public_keys({"other_pub.pem", "ed_pub.pem", "third_pub.pem"});
    EXPECT_EQ(keys[1].file(), key("ed_pub.pem"));
    for (const auto &[signer, index] :
         {std::pair{"other.pem", 0}, std::pair{"ed.pem", 1}, std::pair{"third.pem", 2}}) {
        const SigningKey signing(key(signer), "");
        EXPECT_EQ(signing.key_id(), keys[size_t(index)].key_id());
        EXPECT_EQ(find_signing_key(keys, file, bytes_of(signing.sign_file(file))),
                  std::optional<size_t>(index))
            << signer;
    }
    // Signed with a valid key whose public half is not in the list, so the answer must be no index
    // at all and not the nearest candidate.
    const Bytes unknown = bytes_of(SigningKey(key("encrypted.pem"), "file:" + key("passphrase.txt"))
                                       .sign_file(file));
    EXPECT_EQ(find_signing_key(keys, file, unknown), std::nullopt);
}

TEST_F(Signatures, SigningKeysThatCannotSignAreRefusedWithWhatToDo) {
    setenv("FWTOOLS_TEST_PASSPHRASE", TEST_PASSPHRASE, 1);
    // Removed explicitly, in case the environment the tests run in happens to define it.
    unsetenv("FWTOOLS_TEST_UNSET");
    // Begins with the closing quote of the file name, because the rows below open that quote
    // before the path.
    const std::string not_ed25519 =
        "' is not an Ed25519 private key (PEM, as openssl genpkey -algorithm ed25519 makes)";
    // Each row is a key file, a passphrase source and the exact text error_of must return. Rows
    // with the "FileException: " prefix expect a file error that names the file which could not be
    // opened, be it the key or the passphrase file.
    const struct {
        std::string key;
        std::string source;
        std::string error;
    } cases[] = {
        {"encrypted.pem", "",
         "the signing key '" + key("encrypted.pem") + "' is protected by a passphrase: give it "
         "with --sign-pass env:NAME or --sign-pass file:PATH"},
        {"encrypted.pem", "file:" + key("wrong_passphrase.txt"),
         "wrong passphrase for the signing key '" + key("encrypted.pem") + "'"},
        {"encrypted.pem", "pass:" + std::string(TEST_PASSPHRASE),
         "a passphrase is never taken from the command line: give it as env:NAME or file:PATH"},
        {"encrypted.pem", "stdin", "the passphrase source must be env:NAME or file:PATH"},
        {"encrypted.pem", "env:", "the passphrase source must be env:NAME or file:PATH"},
        {"encrypted.pem", "env:FWTOOLS_TEST_UNSET",
         "the passphrase variable 'FWTOOLS_TEST_UNSET' is not set"},
        {"rsa.pem", "", "the signing key '" + key("rsa.pem") + "' holds a key of type RSA, not Ed25519"},
        {"ec.pem", "", "the signing key '" + key("ec.pem") + "' holds a key of type EC, not Ed25519"},
        {"x25519.pem", "",
         "the signing key '" + key("x25519.pem") + "' holds a key of type X25519, not Ed25519"},
        {"aes.key", "", "the signing key '" + key("aes.key") + not_ed25519},
        {"garbage.pem", "", "the signing key '" + key("garbage.pem") + not_ed25519},
        {"empty.pem", "", "the signing key '" + key("empty.pem") + not_ed25519},
        {"ed_pub.pem", "", "the signing key '" + key("ed_pub.pem") + not_ed25519},
        {"missing.pem", "", "FileException: " + key("missing.pem") + ": No such file or directory"},
        {"encrypted.pem", "file:" + key("missing.txt"),
         "FileException: " + key("missing.txt") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        // The temporary key is dropped at once; the constructor itself must refuse, before
        // anything is signed.
        EXPECT_EQ(error_of([&] { SigningKey(key(c.key), c.source); }), c.error)
            << c.key << " with '" << c.source << "'";
    }
    // These are judged by form alone, without a key: a prefix other than env: or file:, or nothing
    // after the prefix, is refused.
    for (const char *source : {"pass:x", "fd:3", "env:", "file:"})
        EXPECT_NE(error_of([&] { check_passphrase_source(source); }), "(no error)") << source;
    // Both pass although this test neither sets a variable X nor writes a file x, so the check
    // does not look the source up.
    for (const char *source : {"env:X", "file:x"})
        EXPECT_EQ(error_of([&] { check_passphrase_source(source); }), "(no error)") << source;
    unsetenv("FWTOOLS_TEST_PASSPHRASE");
}

TEST_F(Signatures, AKeyFileOthersMayReadGetsAWarning) {
    const std::string shared = dir.file("shared.pem");
    // A copy in the scratch directory, so that chmod leaves the mode of ed.pem alone.
    write_file(shared, read_file(key("ed.pem")));
    // Read permission for the group (0640) or for others (0604) must warn; modes that give rights
    // to the owner alone must not.
    for (const auto &[mode, warned] : {std::pair{0600, false}, std::pair{0640, true},
                                       std::pair{0604, true}, std::pair{0400, false}}) {
        chmod(shared.c_str(), mode_t(mode));
        const std::string expected = warned ? "the signing key file '" + shared +
                                                  "' may be read by its group or others; make "
                                                  "it private with: chmod 600 '" + shared + "'"
                                            : "";
        // The key is still loaded in the warned cases: the mode produces a message to show, not a
        // refusal.
        EXPECT_EQ(SigningKey(shared, "").permission_warning(), expected) << std::oct << mode;
    }
}

TEST_F(Signatures, PublicKeysThatCannotVerifyAreRefusedWithWhatToDo) {
    // Expected for rsa.pem as well, so being a private key is reported ahead of having the wrong
    // type; encrypted.pem must be recognised without its passphrase.
    const auto private_key = [](const std::string &file) {
        return "the public key file '" + file + "' holds a private key: give its public key, "
               "made with: openssl pkey -in " + file + " -pubout -out " + file + ".pub";
    };
    const std::string not_ed25519 =
        "' is not an Ed25519 public key (PEM, as openssl pkey -pubout writes)";
    const struct {
        std::string key;
        std::string error;
    } cases[] = {
        {"ed.pem", private_key(key("ed.pem"))},
        {"encrypted.pem", private_key(key("encrypted.pem"))},
        {"rsa.pem", private_key(key("rsa.pem"))},
        {"rsa_pub.pem", "the public key file '" + key("rsa_pub.pem") +
                            "' holds a key of type RSA, not Ed25519"},
        {"aes.key", "the public key file '" + key("aes.key") + not_ed25519},
        {"empty.pem", "the public key file '" + key("empty.pem") + not_ed25519},
    };
    for (const auto &c : cases)
        EXPECT_EQ(error_of([&] { VerifyingKey{key(c.key)}; }), c.error) << c.key;
}

// The programs sign their output before it is put in place: the bytes written so far, from
// the temporary file (unnamed and write-only where the file system allows).
TEST_F(Signatures, AnOutputIsSignedBeforeItIsCommitted) {
    const SigningKey signing(key("ed.pem"), "");
    const std::string output = dir.file("out.bin");
    // The old output has 5000 bytes and the new one 3000, so a signature that took in the old file
    // or its tail would fail to verify.
    write_file(output, testsupport::pseudo_random_bytes(5000, 1));  // replaced, longer
    const Bytes content = testsupport::pseudo_random_bytes(3000, 2);
    {
        AtomicFile out(output);
        out.open();
        // Size and count in the order of fwrite: one item of 3000 bytes, hence the expected result
        // 1.
        ASSERT_EQ(out.write(content.data(), content.size(), 1), 1u);
        // At this point the path still leads to the old content, so the bytes to sign must come
        // from the open stream. Signing before commit means that a failure to sign can leave the
        // old output in place.
        const Signature signature = signing.sign_written(out.stream(), output);
        ASSERT_EQ(out.commit(), 0);
        write_file(output + ".sig", bytes_of(signature));
    }
    EXPECT_EQ(read_file(output), content);
    EXPECT_TRUE(openssl_verifies(key("ed_pub.pem"), output, output + ".sig"));

    // Written in place: bytes past the position are old content, cut off only at commit.
    FILE *in_place = fopen(output.c_str(), "r+b");
    // The mode r+b does not truncate: after writing 3 bytes, 2997 bytes of the earlier 3000 still
    // follow the position. Those three may also still sit in the stdio buffer, so sign_written
    // must count them in as well.
    ASSERT_NE(in_place, nullptr);
    ASSERT_EQ(fwrite("new", 3, 1, in_place), 1u);
    const Signature of_three = signing.sign_written(in_place, output);
    fclose(in_place);
    // Ed25519 gives the same signature for the same key and bytes, so equality with signing "new"
    // from memory proves that exactly three bytes were covered.
    EXPECT_EQ(of_three, signing.sign(reinterpret_cast<const uint8_t *>("new"), 3));

    FILE *null = fopen("/dev/null", "wb");
    ASSERT_NE(null, nullptr);
    // Writing to a device works, but its bytes cannot be read back for signing; the path passed as
    // second argument is the name the error shows.
    EXPECT_EQ(error_of([&] { signing.sign_written(null, "/dev/null"); }),
              "FileException: /dev/null: Invalid argument");
    fclose(null);
}

// Only a regular file has bytes to map; a FIFO must not hold the check up waiting for a writer.
TEST_F(Signatures, WhatCannotBeMappedIsAFileError) {
    const std::vector<VerifyingKey> keys = public_keys({"ed_pub.pem"});
    // Has the proper length, so that a length check could not settle the answer before the file is
    // opened.
    const Bytes signature(SIGNATURE_SIZE);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const auto &[name, reason] : {std::pair{"fifo", "Invalid argument"},
                                       std::pair{"", "Is a directory"},
                                       std::pair{"missing", "No such file or directory"}}) {
        const std::string path = dir.file(name);
        // A file that cannot be read raises an error instead of returning nullopt, which keeps
        // "could not check" apart from "does not match".
        EXPECT_EQ(error_of([&] { find_signing_key(keys, path, signature); }),
                  "FileException: " + path + ": " + reason);
    }
}

TEST_F(Signatures, SignatureFilesBesideTheOutput) {
    const std::string output = dir.file("out.bin");
    EXPECT_EQ(signature_path(output), output + ".sig");
    // A signature file that does not exist is an ordinary answer, nullopt, and removing one that
    // is not there returns false without an error.
    EXPECT_EQ(read_signature_file(output + ".sig"), std::nullopt);
    EXPECT_FALSE(remove_stale_signature(output));

    write_file(output + ".sig", testsupport::pseudo_random_bytes(1000, 4));
    // At most SIGNATURE_SIZE + 1 bytes are read, here 65 of the 1000. The extra byte is enough to
    // show that the file is too long, and find_signing_key refuses that length. The comparison
    // relies on pseudo_random_bytes giving the same leading bytes for one seed whatever the size.
    EXPECT_EQ(read_signature_file(output + ".sig"),
              testsupport::pseudo_random_bytes(SIGNATURE_SIZE + 1, 4));
    EXPECT_TRUE(remove_stale_signature(output));
    EXPECT_FALSE(testsupport::file_exists(output + ".sig"));
    // A path that exists but cannot be read as a file is an error, unlike the missing file above.
    EXPECT_EQ(error_of([&] { read_signature_file(dir.path()); }),
              "FileException: " + dir.path() + ": Is a directory");
}

}  // namespace
