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
#include <cstdio>
#include <optional>
#include <string>

#include "printable_name.h"

struct InputSection {
    // The file name as given on the command line.
    std::string file_name;
    // The load address of a raw binary section; none for a section that carries its addresses.
    std::optional<uint32_t> address;
    // The address word as typed when it was read as octal (a leading 0 and a value of 8 or more,
    // where octal and decimal part ways: "0100" is 64), else empty. A number written so is most
    // often meant as hexadecimal; the programs warn (octal_address_warning).
    std::string octal_word;
};

// The warning line's text, without "WARNING: ", for a section read with an octal address:
// "section address 0100 of 'fw.bin' is octal (a leading 0), 00000040h; write a hexadecimal
// address with 0x, as in 0x0100".
inline std::string octal_address_warning(const InputSection &section) {
    char value[12];
    std::snprintf(value, sizeof value, "%08Xh", section.address.value_or(0));
    std::string digits = section.octal_word;
    digits.erase(0, digits.find_first_not_of(" \t\n\v\f\r+"));
    return "section address " + printable_name(section.octal_word) + " of '" +
           printable_name(section.file_name) + "' is octal (a leading 0), " + value +
           "; write a hexadecimal address with 0x, as in 0x" + printable_name(digits);
}
