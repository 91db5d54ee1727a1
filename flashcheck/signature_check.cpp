/*
 * Settles the verdict on the signature and stores it in the report, from which signature_failed
 * later reads whether the run fails. The signature file is read even without keys, so that its
 * presence can be noted.
 */
#include "signature_check.h"

void check_signature(const std::string &input, const std::string &signature_file,
                     const std::vector<VerifyingKey> &keys, CheckReport &report) {
    SignatureReport signature{};
    signature.file = signature_file.empty() ? signature_path(input) : signature_file;
    const std::optional<std::vector<uint8_t>> bytes = read_signature_file(signature.file);
    if (keys.empty()) {
        // Leaves report.signature unset, which signature_failed takes as no failure.
        if (!bytes) return;
        signature.status = SignatureReport::Status::unchecked;
    } else if (!bytes) {
        signature.status = SignatureReport::Status::missing;
    } else if (bytes->size() != SIGNATURE_SIZE) {
        signature.status = SignatureReport::Status::bad;
        // Set in this branch alone: a file of the right size that no key verifies ends as bad
        // without it.
        signature.file_size = bytes->size();
    } else if (const std::optional<size_t> key = find_signing_key(keys, input, *bytes)) {
        signature.status = SignatureReport::Status::good;
        signature.key_id = keys[*key].key_id();
        signature.key_file = keys[*key].file();
        report.signature_verified = true;  // a good signature vouches for the contents
    } else {
        signature.status = SignatureReport::Status::bad;
    }
    report.signature = signature;
}

bool signature_failed(const CheckReport &report) {
    // An unchecked signature does not fail the run.
    return report.signature && (report.signature->status == SignatureReport::Status::bad ||
                                report.signature->status == SignatureReport::Status::missing);
}
