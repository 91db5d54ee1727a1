// The version and owner notice every program prints first. The five programs keep the two
// banner forms their users and scripts know: the packers' and the checker's between blank lines,
// the converters' one line.
#pragma once

inline constexpr char OWNER_NOTICE[] = "Copyright (c) the fwtools developers.";

// The version of each program, as its banner shows it.
inline constexpr char FLASHWRAP_VERSION[] = "v1.20";
inline constexpr char FLASHCHECK_VERSION[] = "v1.20";
inline constexpr char SEALFILE_VERSION[] = "v1.00";
inline constexpr char CONVERTER_VERSION[] = "v1.00";  // motoline and intline

// Prints "\n\n<name> <version>. <owner notice>\n\n" (flashwrap, sealfile, flashcheck).
void print_program_notice(const char *name, const char *version);

// Prints "\n<name> <version>. <owner notice>\n" (the converters).
void print_converter_notice(const char *name, const char *version);
