/*
 * Checks a sealed file and fills its part of the report. Without a key, read_clear_part gives the
 * IV and bounds on the content size; with one, the file is opened under the SHA-256 step, then its
 * IV is tested for reproducibility. The opened file stays in content for the caller.
 */
#include "sealed_check.h"

#include <cinttypes>

#include "common/count_text.h"
#include "common/raise_error.h"
#include "common/sealed_format.h"
#include "json_report.h"
#include "reproducible.h"

namespace {

template <typename Bytes>
std::string hex_digits(const Bytes &bytes) {
    std::string text;
    for (uint8_t byte : bytes) text += hex_text(byte, 2);
    return text;
}

// Without a key: the IV is in the clear, and the encrypted size field is bounded by the
// plaintext's length (size field, bytes, fill).
void read_clear_part(ByteSource &file, CheckReport &report) {
    if (file.size() == 0) raise_check_failure("the sealed file is empty");
    if (!is_sealed_file_size(file.size()))
        raise_check_failure("the file size (%s) is not that of a sealed file (48 plus a multiple "
                            "of 16)", byte_count(file.size()).c_str());
    uint8_t iv[SEALED_IV_SIZE];
    file.read(0, iv, sizeof iv);
    SealedReport &sealed = report.sealed.emplace();
    sealed.iv = hex_digits(iv);
    const uint64_t plaintext = file.size() - SEALED_IV_SIZE - SEALED_DIGEST_SIZE;
    sealed.most_size = plaintext - SEALED_SIZE_FIELD_SIZE;
    // The fill is 0 to 15 bytes, so with a 4-byte size field 32 bytes of plaintext mean 13 to 28
    // of content; for 16 the unsigned subtraction would wrap, hence the 0.
    sealed.least_size =
        plaintext >= 15 + SEALED_SIZE_FIELD_SIZE ? plaintext - 15 - SEALED_SIZE_FIELD_SIZE : 0;
    report.checks.push_back({"SHA-256", CheckStep::Result::not_checked, {}});
    report.no_key_ending = NoKeyEnding{"Size and IV read", "the SHA-256 digest, the size field and the fill"};
}

}  // namespace

void check_sealed(const CheckSettings &settings, ByteSource &file, const Keys &keys,
                  CheckReport &report, OpenedContent &content) {
    if (settings.compare) raise_error("--compare works on DFU images and hex files only");
    report.no_key = keys.empty();
    if (keys.empty()) return read_clear_part(file, report);
    // sealed_key_fit needs a valid file size, so for any other size no key is tried on the bytes:
    // the first is taken, and the step below meets the bad size.
    const AesKey &key = is_sealed_file_size(file.size())
        ? pick_key(keys, [&](const AesKey &k) { return sealed_key_fit(file, k); }, report)
        : pick_key(keys, [](const AesKey &) { return KeyFit::none; }, report);
    run_check(report, "SHA-256", [&] {
        // The decrypted content is kept only when there is an output file to write.
        content.sealed.emplace(file, key.data(),
                               settings.output_file.empty() ? SealedFile::Content::drop
                                                            : SealedFile::Content::keep);
    });
    const uint64_t size = content.sealed->content_size();
    SealedReport &sealed = report.sealed.emplace();
    sealed.iv = hex_digits(content.sealed->iv());
    sealed.reproducible = sealed_file_is_reproducible(file, key, size);
    sealed.content_size = size;
}
