// The AES key file of flashwrap, sealfile and flashcheck: exactly the 32 bytes of an AES-256 key,
// taken as they are. The key is never printed, neither whole nor in part.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "file.h"

using AesKey = std::array<uint8_t, 32>;

// The size error of flashwrap and flashcheck; sealfile's own text ends in " bytes".
inline constexpr char KEY_FILE_SIZE_ERROR[] = "the AES key file size must be 32";

// Opens `key_file` (a File built with mode "rb"; it stays open with the object) and reads the
// key, which must be the whole file.
//
// A file that has a size (a regular file, a block device) is measured: any size but 32 is the
// size error, and the 32 bytes are read as one item. A stream without one (a pipe, a FIFO, a
// socket: "--key <(command)", "--key /dev/stdin" from a pipe) is read to its end, but no more
// than 66 bytes of it are taken: exactly 32 bytes are the key, anything else the size error. So
// a key can come straight from a secret store without touching the disk, and an endless stream
// cannot hold up the run.
//
// Errors, all raised before the key is used:
//   ErrorWithReason(size_error)               any other size; its reason is the detail line of
//                                             key_file_size_detail, which names the file (the
//                                             one at fault among several --key files) and its
//                                             size. When the file holds 64 hex digits, with or
//                                             without a final line feed, the detail line
//                                             KEY_FILE_HEX_TEXT_DETAIL follows it.
//   raise_error("cannot read the AES key file")  a read that fails or stops short
//   FileException                             the file cannot be opened or measured
//
// A key whose 32 bytes are all text (printable ASCII, tab, CR or LF) is accepted, after the
// warning line "\nWARNING: " KEY_FILE_TEXT_WARNING: a typed password or 32 hex digits is a far
// weaker key than 32 random bytes. With `holds_text`, nothing is printed: *holds_text tells
// whether the warning applies, for a caller that reports it itself.
AesKey read_key_file(File &key_file, const char *size_error = KEY_FILE_SIZE_ERROR,
                     bool *holds_text = nullptr);

// "The key file '<name>' holds <n> bytes" ("1 byte"); a stream (`measured` false) read to the
// limit of 66 bytes "holds more than 65 bytes". The name is printed escaped (printable_name.h).
std::string key_file_size_detail(const std::string &path, uint64_t size, bool measured);

inline constexpr char KEY_FILE_TEXT_WARNING[] =
    "the AES key file holds text (32 printable characters): a weak key";
inline constexpr char KEY_FILE_HEX_TEXT_DETAIL[] =
    "The key file holds 64 hex digits as text; make the 32-byte key file with: "
    "xxd -r -p <hex file> > <key file>";
