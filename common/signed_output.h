// Signed outputs of flashwrap and sealfile: the --sign and --sign-pass options, the signing key
// loaded before any work, and the commit that puts an output and its signature file in place
// together (signature.h has the key, the signature and its file).
//
// What a signed run guarantees: the signature is made over the finished bytes of the temporary
// output, and written to a temporary file of its own, before either is put in place. A bad key,
// a wrong passphrase or a write error ends the run with the old OUTPUT and OUTPUT.sig as they
// were; so does a fatal signal (atomic_output.h removes both temporary files). The two are
// renamed one after the other: only a failure of the signature's own rename, after the
// output's, splits them, and then the old signature is removed rather than left beside an
// output it does not match.
//
// An output written without --sign cannot match a signature file left beside it by an earlier
// run: commit_signed_output removes that file and says so.
#pragma once

#include <memory>
#include <string>

#include "atomic_file.h"
#include "command_line.h"
#include "signature.h"

struct SignOptions {
    std::string key_file;           // --sign; empty: the output is not signed
    std::string passphrase_source;  // --sign-pass; empty: the key is in the clear
};

// Adds the usage rows of --sign and --sign-pass; call after the program's own rows.
void add_sign_options(CommandLine &command_line);

// Looks up --sign and --sign-pass (call before check_unused). Errors:
//   CommandLineException("--sign-pass", "a passphrase needs a signing key (--sign)")
//   and those of check_passphrase_source for the source as given.
SignOptions read_sign_options(CommandLine &command_line);

// Before any work: loads the signing key of `options` for the output `output_path` (none
// without --sign) and prints its permission warning as "\nWARNING: %s". Errors (raise_error):
//   "the output file must not be the signing key file ('%s')"
//   "cannot sign an output that is not a regular file ('%s'): the signature file goes beside it"
//       for standard output, a device, a FIFO
// and those of SigningKey.
std::unique_ptr<SigningKey> load_signing_key(const SignOptions &options, const std::string &output_path);

// Puts `output` (open, every byte written) in place, signed under `key` when it is not null:
// the signature of the written bytes goes to signature_path(output.path()) and the line
// "\nSignature: key %s, file '%s'" names the key id and that file. Without a key, a signature
// file left beside a regular output is removed after the commit, with the line
// "\nWARNING: removed '%s': an earlier signature cannot match the new output".
//
// Returns 0, or the error of writing or committing the output (output.error()), which the
// caller reports with its own message; nothing has then changed. Errors of the signature file
// are raised here: FileException when it cannot be opened, and (raise_error_with_reason)
// "cannot write the signature file ('%s')" when it cannot be written or put in place.
int commit_signed_output(AtomicFile &output, const SigningKey *key);
