// Command-line framework of the object-style programs (flashwrap, sealfile, flashcheck).
//
// Grammar. Options are whole words beginning with "--"; an option's value is the next word
// still remaining when the option is looked up, and a value word never begins with '-' (but for
// the word "-" itself, standard input or output as a file name) and is never empty. There are no short options, no "--name=value" form and no "--" end marker.
// The grammar is not positional: a program asks for its options in its own fixed order, and
// every lookup removes the option word and its value words from the list, so the order of the
// options on the command line does not matter.
//
// A program uses it in this order:
//   1. build one CommandLine from its fixed name and argc/argv;
//   2. add_option() once per usage line, in the order of the usage screen;
//   3. stop_on_help() first, which ends the run with the usage screen when "--help" (or its short
//      form "-h") is given;
//   4. get_option() for the other options, each with a parser built for that lookup;
//   5. check_unused(), which rejects any word left over.
//
// Every error is a CommandLineException; common/error_frame.h turns it into the usage screen
// and one error line.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <string>

#include "input_section.h"
#include "shared_text.h"

// A command-line error: the option concerned (null when none) and a short message.
// Messages of the framework: "missing value", "missing numeric value", "invalid numeric value",
// "duplicate option", and "invalid argument " followed by the first word left over.
class CommandLineException : public std::exception {
public:
    // Copies both texts; `option` may be null.
    CommandLineException(const char *option, const char *message);

    // The option text, or null when the error concerns no particular option.
    const char *option() const noexcept { return option_.get(); }
    // The message.
    const char *what() const noexcept override { return message_.get(); }

private:
    SharedText option_;
    SharedText message_;
};

// One line of the usage screen, such as {"--input <input file>", "Specify the input file"}.
struct OptionEntry {
    std::string usage;
    std::string description;
};

// The remaining argument words, and a position in them. Removing a word keeps every other
// position valid.
using ArgumentList = std::list<std::string>;
using ArgumentPosition = ArgumentList::iterator;

// Whether `position` holds a word an option may take as its value: false at the end of the
// list, for an empty word, and for a word beginning with '-' other than "-" itself.
bool is_value_word(const ArgumentList &arguments, ArgumentPosition position);

// Parser of an option's value words. A concrete parser is a small object built right before
// one lookup; it points at the caller's variables, which receive the values. It is never
// deleted through this base (the destructor is protected and not virtual).
class ArgumentParser {
public:
    // Consumes the option's value words starting at `position` (the first word after the
    // option word, or the end): each word it takes is checked, stored and removed from
    // `arguments`. Returns the position after the words consumed. Bad input throws
    // CommandLineException with a null option; CommandLine::get_option adds the option.
    virtual ArgumentPosition parse(ArgumentPosition position, ArgumentList &arguments) = 0;

protected:
    ArgumentParser() = default;
    ArgumentParser(const ArgumentParser &) = default;
    ArgumentParser &operator=(const ArgumentParser &) = default;
    ~ArgumentParser() = default;
};

// An option without value words (a flag): consumes nothing.
class NullArgumentParser final : public ArgumentParser {
public:
    ArgumentPosition parse(ArgumentPosition position, ArgumentList &arguments) override;
};

// One value word, stored as it is.
// Throws "missing value" when there is no value word (is_value_word).
class StringArgumentParser final : public ArgumentParser {
public:
    explicit StringArgumentParser(std::string *value) : value(value) {}
    ArgumentPosition parse(ArgumentPosition position, ArgumentList &arguments) override;

    std::string *value;
};

// One value word, read by numeric_word_read (numeric_word.h) in `base` (0: "0x" prefix
// hexadecimal, leading 0 octal, else decimal; 16 accepts an optional "0x"). Leading white space
// and a '+' sign are accepted, as strtoul accepts them.
// Throws "missing numeric value" when there is no value word, and "invalid numeric value" when
// the word is not a whole number, carries a minus sign (after leading blanks too: strtoul would
// wrap it), or the number does not fit in 32 bits. `*value` is set only on success.
class UnsignedArgumentParser final : public ArgumentParser {
public:
    UnsignedArgumentParser(uint32_t *value, int32_t base) : value(value), base(base) {}
    ArgumentPosition parse(ArgumentPosition position, ArgumentList &arguments) override;

    uint32_t *value;
    int32_t base;
};

// A file name word and an optional load address word after it, as one InputSection.
// The file word is stored as `file_name`; throws "missing value" when there is none. When the
// next word is no value word (is_value_word), `address` is set to none (an Intel HEX section)
// and only the file word is consumed. Otherwise the address word is converted as by
// UnsignedArgumentParser with base 0 and consumed; every value, 0xFFFFFFFF included, is an
// address. It throws "invalid numeric value" when not a whole number of at most 32 bits.
// An address word read as octal is kept in `octal_word` (input_section.h), for the warning.
class SectionArgumentParser final : public ArgumentParser {
public:
    explicit SectionArgumentParser(InputSection *section) : section(section) {}
    ArgumentPosition parse(ArgumentPosition position, ArgumentList &arguments) override;

    InputSection *section;
};

// The option registry and the list of argument words still unconsumed.
class CommandLine {
public:
    // `name` is the program name the usage screen shows (not argv[0]). Copies argv[0] as the
    // program path and argv[1] .. argv[argc - 1], in order, as the argument words.
    CommandLine(std::string name, int argc, const char *const *argv);

    // Appends a line to the usage screen. Lookups do not consult the usage lines.
    void add_option(std::string usage, std::string description);

    // Finds the first remaining word equal to `name` (or to `alternative_name` when that is
    // not empty), removes it and lets `parser` consume the value words after it. Returns false
    // and changes nothing when no word matches.
    // Errors are thrown as CommandLineException with the option text: `name`, or
    // "name, alternative_name" when both are given, or the one that is not empty:
    //  - the parser's error (its message, with the option text);
    //  - "duplicate option" when `allow_repeat` is false and another occurrence remains
    //    after this one was consumed.
    // With `allow_repeat` the caller calls again for the next occurrence, until false.
    bool get_option(const std::string &name, const std::string &alternative_name,
                    ArgumentParser &parser, bool allow_repeat);

    // Finds the first free-standing word: one that does not begin with '-' and does not
    // directly follow a word that does. Lets `parser` consume it and returns true; returns
    // false when there is none. A parser error is thrown again with an empty option text.
    bool get_argument(ArgumentParser &parser);

    // Looks up "--help" (a flag that may not repeat; "-h" is the same word, so "-h --help" is a
    // duplicate of '--help'): when given, prints the usage screen and
    // throws the help signal, the unsigned integer 0 that common/error_frame.h turns into exit
    // status 0. Returns when "--help" is not given. Throws "duplicate option" as get_option does.
    void stop_on_help();

    // Throws CommandLineException(null, "invalid argument " + first remaining word) when any
    // word is left.
    void check_unused() const;

    // The usage screen: "\n\nUSAGE: <name> [options]\n", "where [options] can be any of the
    // following:\n\n", then per usage line "\n %-32s  -  %s\n" (usage form padded, never cut).
    std::string usage_text() const;
    // Prints usage_text() on standard output.
    void print_usage() const;

    // The detail line that names the first unknown option word left (one that begins with '-',
    // is not "-" alone and is not the first word of a usage line), with the nearest known option
    // when one is close (option_suggestion.h): "unknown option '--ouptut': did you mean
    // '--output'?". When `reported_message` is that word's own error (check_unused's), the line is
    // given only with a suggestion. Empty when there is no line to give.
    std::string unknown_option_detail(const std::string &reported_message) const;

    // argv[0] as given.
    const std::string &program_path() const { return path; }
    // The argument words not consumed yet, in command-line order.
    const ArgumentList &remaining_arguments() const { return arguments; }

private:
    std::list<OptionEntry> options;
    std::string name;
    std::string path;
    ArgumentList arguments;
};
