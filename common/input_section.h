// One input section, as "--section <file> [<address>]" names it: the packer (flashwrap) loads
// sections into an image, and the checker (flashcheck --compare) reads them again on its own.
//
// With an address, a section is raw binary loaded at that address. Without one it carries its
// own addresses: Intel HEX text, S-record text or an ELF file, told apart by their first bytes
// (input_kind.h). Every address value, 0xFFFFFFFF included, is an address.
//
// The description holds no open file: whoever reads a section opens it by name for that read and
// closes it after, so a run may name more sections than the process may hold files open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct InputSection {
    // The file name as given on the command line.
    std::string file_name;
    // The load address of a raw binary section; none for a section that carries its addresses.
    std::optional<uint32_t> address;
};
