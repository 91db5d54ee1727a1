// Signed outputs end to end over the built programs: flashwrap and sealfile --sign checked by the
// openssl command, signatures made by the openssl command judged by flashcheck --public-key, and
// the refusals that must leave an earlier output and its signature as they were. The key id is
// recomputed apart: SHA-256 of the raw public key that `openssl pkey -outform DER` gives.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testsupport/file_bytes.h"
#include "testsupport/openssl_keys.h"
#include "testsupport/run_program.h"
#include "testsupport/scratch_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::write_file;
using testsupport::write_text;

std::string program(const std::string &name) { return testsupport::program_path(name); }

// The two writers, each writing "out" in its folder from fw.bin under `aes_key`, reproducibly,
// so that two runs give the same bytes.
struct Writer {
    const char *name;
    std::vector<std::string> args(const std::string &aes_key) const {
        if (std::string(name) == "flashwrap")
            return {"--output", "out", "--magic", "FWDEMO01", "--version", "0x0110", "--key", aes_key,
                    "--section", "fw.bin", "0x08000000", "--reproducible"};
        return {"--input", "fw.bin", "--output", "out", "--key", aes_key, "--reproducible"};
    }
};
const Writer WRITERS[] = {{"flashwrap"}, {"sealfile"}};

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// `report` with `line` put in before its "Wrote" line, where a run's own lines end.
std::string with_line_before_wrote(const std::string &report, const std::string &line) {
    const size_t at = report.find("\nWrote ");
    EXPECT_NE(at, std::string::npos) << report;
    return report.substr(0, at) + line + report.substr(at);
}

class SigningPrograms : public testsupport::OpensslKeysTest {
protected:
    void SetUp() override {
        OpensslKeysTest::SetUp();
        write_file(dir.file("fw.bin"), testsupport::pseudo_random_bytes(5000, 25));
    }

    static bool openssl_verifies(const std::string &public_key, const std::string &file) {
        return OpensslKeysTest::openssl_verifies(public_key, file, file + ".sig");
    }

    // The key id of the key pair `name`.pem: the first 8 bytes of SHA-256 over its raw public
    // key (the last 32 bytes of its DER SubjectPublicKeyInfo), in hex.
    static std::string key_id(const std::string &name) {
        const ProgramRun der = openssl({"pkey", "-in", key(name + ".pem"), "-pubout", "-outform", "DER"});
        EXPECT_EQ(der.out.size(), 44u);
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        EVP_Digest(der.out.data() + der.out.size() - 32, 32, digest, &size, EVP_sha256(), nullptr);
        static const char DIGITS[] = "0123456789abcdef";
        std::string id;
        for (int i = 0; i < 8; ++i) id += {DIGITS[digest[i] >> 4], DIGITS[digest[i] & 15]};
        return id;
    }

    ProgramRun run(const std::string &name, const std::vector<std::string> &args) {
        return run_program(program(name), args, dir.path());
    }

};

// The whole report of a signed run is that of the unsigned run with one line more; the output
// is the same bytes, its signature checks with openssl and with flashcheck, and is the same on
// every run. A later run without --sign takes the signature away and says so.
TEST_F(SigningPrograms, WritersSignTheirOutputAndDropAStaleSignature) {
    const std::string id = key_id("ed");
    for (const Writer &writer : WRITERS) {
        SCOPED_TRACE(writer.name);
        const std::vector<std::string> args = writer.args(key("aes.key"));
        const ProgramRun plain = run(writer.name, args);
        ASSERT_EQ(plain.status, 0) << plain.out;
        const Bytes unsigned_output = read_file(dir.file("out"));

        for (int pass = 0; pass < 2; ++pass) {
            const ProgramRun signed_run = run(writer.name, plus(args, {"--sign", key("ed.pem")}));
            EXPECT_EQ(signed_run.status, 0);
            EXPECT_EQ(signed_run.out, with_line_before_wrote(plain.out, "\nSignature: key " + id + ", file 'out.sig'"));
            EXPECT_EQ(read_file(dir.file("out")), unsigned_output);
            EXPECT_TRUE(openssl_verifies(key("ed_pub.pem"), dir.file("out")));
        }
        const Bytes signature = read_file(dir.file("out.sig"));
        EXPECT_EQ(signature.size(), 64u);
        run(writer.name, plus(args, {"--sign", key("ed.pem")}));
        EXPECT_EQ(read_file(dir.file("out.sig")), signature) << "Ed25519 is deterministic";

        const ProgramRun check = run("flashcheck", {"--input", "out", "--key", key("aes.key"), "--public-key",
                                                    key("other_pub.pem"), "--public-key", key("ed_pub.pem")});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("\nSignature: good (key " + id + ", " + key("ed_pub.pem") + ")\n"), std::string::npos)
            << check.out;

        const ProgramRun unsigned_again = run(writer.name, args);
        EXPECT_EQ(unsigned_again.status, 0);
        EXPECT_EQ(unsigned_again.out,
                  with_line_before_wrote(plain.out, "\nWARNING: removed 'out.sig': an earlier signature cannot "
                                                    "match the new output"));
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fw.bin", "out"}));
    }
}

// A key under a passphrase signs with the passphrase from the environment or from a file.
TEST_F(SigningPrograms, PassphraseFromEnvironmentOrFile) {
    setenv("FWTOOLS_TEST_PASSPHRASE", testsupport::TEST_PASSPHRASE, 1);
    for (const std::string &source : {std::string("env:FWTOOLS_TEST_PASSPHRASE"), "file:" + key("passphrase.txt")}) {
        SCOPED_TRACE(source);
        std::remove(dir.file("out.sig").c_str());
        const ProgramRun sealed = run("sealfile", plus(WRITERS[1].args(key("aes.key")),
                                                       {"--sign", key("encrypted.pem"), "--sign-pass", source}));
        EXPECT_EQ(sealed.status, 0) << sealed.out;
        EXPECT_TRUE(openssl_verifies(key("encrypted_pub.pem"), dir.file("out")));
    }
    unsetenv("FWTOOLS_TEST_PASSPHRASE");
}

// Every key that cannot sign is refused before anything is written: the earlier output and its
// signature stay as they were, and no file is left behind.
TEST_F(SigningPrograms, RefusedKeysLeaveTheOldOutputAndSignature) {
    struct Case {
        const char *key;
        const char *pass;
        std::string error;
    };
    const std::string unsupported = "is not an Ed25519 private key (PEM, as openssl genpkey -algorithm ed25519 makes)";
    const Case cases[] = {
        {"rsa.pem", nullptr, "the signing key '" + key("rsa.pem") + "' holds a key of type RSA, not Ed25519"},
        {"ec.pem", nullptr, "the signing key '" + key("ec.pem") + "' holds a key of type EC, not Ed25519"},
        {"aes.key", nullptr, "the signing key '" + key("aes.key") + "' " + unsupported},
        {"garbage.pem", nullptr, "the signing key '" + key("garbage.pem") + "' " + unsupported},
        {"ed_pub.pem", nullptr, "the signing key '" + key("ed_pub.pem") + "' " + unsupported},
        {"encrypted.pem", nullptr,
         "the signing key '" + key("encrypted.pem") +
             "' is protected by a passphrase: give it with --sign-pass env:NAME or --sign-pass file:PATH"},
        {"encrypted.pem", "wrong_passphrase.txt", "wrong passphrase for the signing key '" + key("encrypted.pem") + "'"},
        {"ed.pem", "pass:", "a passphrase is never taken from the command line: give it as env:NAME or file:PATH"},
    };
    for (const Writer &writer : WRITERS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(writer.name) + " " + c.key + " " + (c.pass ? c.pass : ""));
            write_text(dir.file("out"), "old output");
            write_text(dir.file("out.sig"), "old signature");
            std::vector<std::string> args = plus(writer.args(key("aes.key")), {"--sign", key(c.key)});
            if (c.pass)
                args = plus(args, {"--sign-pass", std::string(c.pass) == "pass:" ? "pass:secret"
                                                                                  : "file:" + key(c.pass)});
            const ProgramRun refused = run(writer.name, args);
            EXPECT_EQ(refused.status, 1);
            const std::string tail = "\n\nERROR: " + c.error + "\n\n";
            ASSERT_GE(refused.out.size(), tail.size());
            EXPECT_EQ(refused.out.substr(refused.out.size() - tail.size()), tail);
            EXPECT_EQ(testsupport::read_text(dir.file("out")), "old output");
            EXPECT_EQ(testsupport::read_text(dir.file("out.sig")), "old signature");
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fw.bin", "out", "out.sig"}));
        }
    }
}

// A write error on the way (here a write past `ulimit -f`) leaves the earlier output and its
// signature as they were, like a refused key.
TEST_F(SigningPrograms, WriteErrorLeavesTheOldOutputAndSignature) {
    write_file(dir.file("fw.bin"), testsupport::pseudo_random_bytes(64 << 10, 5));
    for (const Writer &writer : WRITERS) {
        SCOPED_TRACE(writer.name);
        write_text(dir.file("out"), "old output");
        write_text(dir.file("out.sig"), "old signature");
        std::vector<std::string> args = {"-c", "ulimit -f 16; exec \"$0\" \"$@\"", program(writer.name)};
        args = plus(plus(args, writer.args(key("aes.key"))), {"--sign", key("ed.pem")});
        const ProgramRun failed = run_program("/bin/sh", args, dir.path());
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.out.find("\n  File too large\n\nERROR: cannot write the output file ('out')"),
                  std::string::npos)
            << failed.out;
        EXPECT_EQ(testsupport::read_text(dir.file("out")), "old output");
        EXPECT_EQ(testsupport::read_text(dir.file("out.sig")), "old signature");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fw.bin", "out", "out.sig"}));
    }
}

// Command lines refused whole: an output that cannot have a file beside it, a passphrase without
// a key, a private key given to check with.
TEST_F(SigningPrograms, RefusedCommandLines) {
    write_text(dir.file("image"), "image");
    struct Case {
        const char *program;
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"sealfile", {"--input", "fw.bin", "--output", "/dev/null", "--key", key("aes.key"), "--sign", key("ed.pem")},
         1, "cannot sign an output that is not a regular file ('/dev/null'): the signature file goes beside it"},
        {"sealfile", {"--input", "fw.bin", "--output", "out", "--key", key("aes.key"), "--sign-pass", "env:X"}, 1,
         "'--sign-pass' a passphrase needs a signing key (--sign)"},
        {"flashcheck", {"--input", "image", "--public-key", key("ed.pem")}, 2,
         "the public key file '" + key("ed.pem") + "' holds a private key: give its public key, made with: openssl "
         "pkey -in " + key("ed.pem") + " -pubout -out " + key("ed.pem") + ".pub"},
        {"flashcheck", {"--input", "image", "--signature", "image.sig"}, 2,
         "'--signature' a signature is checked with a public key (--public-key)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const ProgramRun refused = run(c.program, c.args);
        EXPECT_EQ(refused.status, c.status);
        const std::string tail = "\n\nERROR: " + c.error + "\n\n";
        ASSERT_GE(refused.out.size(), tail.size()) << refused.out;
        EXPECT_EQ(refused.out.substr(refused.out.size() - tail.size()), tail);
        EXPECT_FALSE(testsupport::file_exists(dir.file("out")));
    }
}

// Signatures made by the openssl command, judged by flashcheck: the line, the exit status and
// the JSON object for each way a signature can be good, bad, missing or left unchecked. The
// input is a sealed file checked without its AES key, which passes on its own.
TEST_F(SigningPrograms, FlashcheckJudgesSignaturesMadeByOpenssl) {
    ASSERT_EQ(run("sealfile", WRITERS[1].args(key("aes.key"))).status, 0);
    ASSERT_EQ(openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key("ed.pem"), "-in", dir.file("out"), "-out",
                       dir.file("out.sig")}).status, 0);
    const Bytes image = read_file(dir.file("out"));
    const Bytes signature = read_file(dir.file("out.sig"));
    const std::string id = key_id("ed");
    const std::string good = "Signature: good (key " + id + ", " + key("ed_pub.pem") + ")";
    const std::string bad = "Signature: bad ('out.sig' verifies under none of the public keys)";
    const std::vector<std::string> ed = {"--public-key", key("ed_pub.pem")};
    const auto flip = [](Bytes bytes, size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char *name;
        Bytes input, sig;  // sig empty: no out.sig
        std::vector<std::string> args;
        int status;
        std::string line, json_status;
    };
    const Case cases[] = {
        {"the matching key among several", image, signature,
         {"--public-key", key("other_pub.pem"), "--public-key", key("third_pub.pem"), "--public-key", key("ed_pub.pem")},
         0, good, "good"},
        {"the wrong key", image, signature, {"--public-key", key("other_pub.pem")}, 1, bad, "bad"},
        {"a byte flipped in the file", flip(image, image.size() / 2), signature, ed, 1, bad, "bad"},
        {"a byte flipped in the signature", image, flip(signature, 63), ed, 1, bad, "bad"},
        {"a signature one byte short", image, Bytes(signature.begin(), signature.end() - 1), ed, 1,
         "Signature: bad ('out.sig' holds 63 bytes, not 64)", "bad"},
        {"no signature file", image, {}, ed, 1, "Signature: missing (no file 'out.sig')", "missing"},
        // Without a key and without a checked signature the contents are not verified: status 3.
        {"no public key", image, signature, {}, 3, "Signature: 'out.sig' present, not checked (no --public-key)",
         "unchecked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir here;
        write_file(here.file("out"), c.input);
        if (!c.sig.empty()) write_file(here.file("out.sig"), c.sig);
        const std::vector<std::string> args = plus({"--input", "out"}, c.args);
        const ProgramRun text = run_program(program("flashcheck"), args, here.path());
        EXPECT_EQ(text.status, c.status);
        EXPECT_NE(text.out.find("\nInput file: 'out', " + std::to_string(c.input.size()) + " bytes\n" + c.line + "\n"),
                  std::string::npos)
            << text.out;
        if (c.status == 1) {
            EXPECT_NE(text.out.find("\n\nERROR: the "), std::string::npos) << text.out;
        }

        const ProgramRun json = run_program(program("flashcheck"), plus(args, {"--json"}), here.path());
        EXPECT_EQ(json.status, c.status);
        const nlohmann::json report = nlohmann::json::parse(json.out);
        const nlohmann::json &object = report["signature"];
        EXPECT_EQ(object["status"], c.json_status);
        EXPECT_EQ(object["file"], "out.sig");
        EXPECT_EQ(object["key_id"], c.json_status == "good" ? nlohmann::json(id) : nlohmann::json(nullptr));
        EXPECT_EQ(object["key_file"],
                  c.json_status == "good" ? nlohmann::json(key("ed_pub.pem")) : nlohmann::json(nullptr));
        // A good signature vouches for the contents; without one a keyless run is not checked.
        EXPECT_EQ(report["verdict"], c.status == 0 ? "passed" : c.status == 1 ? "failed" : "not checked");
    }

    // --signature names the signature file, wherever it lies.
    std::rename(dir.file("out.sig").c_str(), dir.file("elsewhere.sig").c_str());
    const ProgramRun named = run("flashcheck", plus({"--input", "out", "--signature", "elsewhere.sig"}, ed));
    EXPECT_EQ(named.status, 0);
    EXPECT_NE(named.out.find("\n" + good + "\n"), std::string::npos) << named.out;
    // Without public keys and without a signature file, the report says nothing of signatures.
    const ProgramRun plain = run("flashcheck", {"--input", "out"});
    EXPECT_EQ(plain.status, 3);  // keyless: the contents are not verified
    EXPECT_EQ(plain.out.find("Signature"), std::string::npos);
}

}  // namespace
