// File names (and other words the user gave) as the programs' own report lines show them.
//
// A file name may hold any byte but '/' and NUL. Printed raw, a name with a newline adds a line
// of its choosing to the report (a fake "ERROR: ..." or "Check passed" line that a script or a
// reader would trust), and one with an escape sequence can rewrite the terminal. So every line
// a program prints that shows a name shows printable_name(name) instead.
#pragma once

#include <string>
#include <string_view>

// `name` with each control byte written as a C escape, so that it stays on one line and
// changes nothing on a terminal:
//   newline (0x0A) as \n, tab (0x09) as \t, carriage return (0x0D) as \r, and every other byte
//   of 0x00 to 0x1F and 0x7F (DEL) as a backslash and three octal digits (ESC is \033).
// Every other byte is kept as it is: printable ASCII, a backslash, and the bytes of UTF-8 text
// (and any byte from 0x80 up), so that a name without control bytes prints exactly as given.
// A backslash is not doubled, so the rendering is not reversible for a name that already holds
// one; it is for telling the user which file is meant, not for reading back.
std::string printable_name(std::string_view name);
