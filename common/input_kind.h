// Telling the kind of an input section from its first bytes, for a section given without a load
// address: Intel HEX text, S-record text or an ELF file. The file's name never takes part.
//
// Text may begin with a UTF-8 byte-order mark and blank lines before its first record, as some
// editors and build scripts write it; the readers of both text kinds skip the same lead-in
// (text_lead_in), so that what is recognised here is also what they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class InputKind { unknown, intel_hex, s_record, elf };

// How many bytes from the start of a file recognise_input_kind wants to see: the start of the
// file, or the whole file when it is shorter. A text file whose lead-in is longer than this is
// not recognised.
inline constexpr size_t INPUT_KIND_PROBE_SIZE = 4096;

// The kind of the file that begins with `start` (INPUT_KIND_PROBE_SIZE bytes, or the whole
// file when shorter; any span, an empty one included, is safe):
//   InputKind::elf        the ELF magic 7F 'E' 'L' 'F' at offset 0 (no lead-in is allowed)
//   InputKind::intel_hex  after the text lead-in, the record mark ':'
//   InputKind::s_record   after the text lead-in, 'S' (upper case) and a digit '0' to '9'
//   InputKind::unknown    anything else, a lead-in that fills all of `start` included
// Only the first character or two of the first record are looked at: whether the records are
// well formed is the reader's business, which reports it with the line number.
InputKind recognise_input_kind(std::span<const uint8_t> start);

// The length of the lead-in that text may carry before its first record: a UTF-8 byte-order mark
// (EF BB BF) at offset 0, then any number of blank lines (empty, or a CR alone, each ended by a
// LF). Stops at the first byte of the first line that is not blank, or at the end of `text`.
// A blank last line without its LF is not counted: its line may still go on past `text`.
size_t text_lead_in(std::span<const uint8_t> text);

// How the kind is named in messages: "Intel HEX", "S-record", "ELF", "unknown".
const char *input_kind_name(InputKind kind);
