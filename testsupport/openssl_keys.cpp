#include "openssl_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "file_bytes.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace testsupport {

std::string openssl_path() {
    const ProgramRun found = run_program("/bin/sh", {"-c", "command -v openssl"});
    return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : "";
}

bool make_openssl_keys(const std::string &openssl, const std::string &folder) {
    const auto key = [&](const std::string &name) { return folder + "/" + name; };
    bool made = true;
    const auto run = [&](const std::vector<std::string> &args) {
        const ProgramRun result = run_program(openssl, args);
        EXPECT_EQ(result.status, 0) << "openssl " << args[0] << ": " << result.err;
        made = made && result.status == 0;
    };
    const std::string pass = std::string("pass:") + TEST_PASSPHRASE;
    for (const std::string name : {"ed", "other", "third"}) {
        run({"genpkey", "-algorithm", "ed25519", "-out", key(name + ".pem")});
        run({"pkey", "-in", key(name + ".pem"), "-pubout", "-out", key(name + "_pub.pem")});
    }
    run({"genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass", pass, "-out", key("encrypted.pem")});
    run({"pkey", "-in", key("encrypted.pem"), "-passin", pass, "-pubout", "-out", key("encrypted_pub.pem")});
    run({"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out", key("rsa.pem")});
    run({"pkey", "-in", key("rsa.pem"), "-pubout", "-out", key("rsa_pub.pem")});
    run({"genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key("ec.pem")});
    run({"genpkey", "-algorithm", "x25519", "-out", key("x25519.pem")});
    write_file(key("aes.key"), pseudo_random_bytes(32, 25));
    write_text(key("garbage.pem"), "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n");
    write_text(key("empty.pem"), "");
    write_text(key("passphrase.txt"), std::string(TEST_PASSPHRASE) + "\n");
    write_text(key("wrong_passphrase.txt"), "incorrect horse\n");
    for (const std::string &name : entries_of(folder)) chmod(key(name).c_str(), 0600);
    return made;
}

std::string OpensslKeysTest::openssl_;
std::unique_ptr<ScratchDir> OpensslKeysTest::keys_;

void OpensslKeysTest::SetUpTestSuite() {
    openssl_ = openssl_path();
    if (openssl_.empty()) return;
    keys_ = std::make_unique<ScratchDir>();
    make_openssl_keys(openssl_, keys_->path());
}

void OpensslKeysTest::TearDownTestSuite() { keys_.reset(); }

void OpensslKeysTest::SetUp() {
    if (openssl_.empty()) GTEST_SKIP() << "the openssl command is not installed";
}

std::string OpensslKeysTest::key(const std::string &name) { return keys_->file(name); }

ProgramRun OpensslKeysTest::openssl(const std::vector<std::string> &args) {
    const ProgramRun run = run_program(openssl_, args);
    EXPECT_EQ(run.status, 0) << "openssl " << args[0] << ": " << run.err;
    return run;
}

bool OpensslKeysTest::openssl_verifies(const std::string &public_key, const std::string &file,
                                       const std::string &sig) {
    const ProgramRun run = run_program(
        openssl_, {"pkeyutl", "-verify", "-pubin", "-inkey", public_key, "-rawin", "-in", file, "-sigfile", sig});
    return run.status == 0 && run.out == "Signature Verified Successfully\n";
}

}  // namespace testsupport
