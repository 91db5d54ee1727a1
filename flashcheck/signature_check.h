// The input's detached signature, checked before anything else (common/signature.h has the
// signature, its file and the keys).
//
// With public keys the signature file must hold a good signature of every byte of the input
// under one of them; a bad signature (a file of any size but 64 bytes included) or a missing
// file fails the run, whatever the other checks find. Without public keys, a signature file
// beside the input is only noted as present.
#pragma once

#include <string>
#include <vector>

#include "check_report.h"
#include "common/signature.h"

// Fills report.signature for the input file `input` (a regular file) from the signature file
// `signature_file` (empty: signature_path(input)) and the public keys `keys`, the first that
// verifies being the one named. Without keys and without a signature file, leaves it empty.
// FileException when the signature file or the input cannot be read.
void check_signature(const std::string &input, const std::string &signature_file,
                     const std::vector<VerifyingKey> &keys, CheckReport &report);

// Whether report.signature fails the run: checked, and bad or missing.
bool signature_failed(const CheckReport &report);
