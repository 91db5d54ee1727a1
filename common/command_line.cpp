/*
 * Parses a program's arguments by using them up: the constructor copies the words after argv[0]
 * into a list, and a successful query erases the words it takes. get_option and get_argument find
 * a position and pass it to an ArgumentParser, which converts and removes the value there; a
 * parser's error is rethrown with the option's text added. Options are best queried before plain
 * arguments, and check_unused comes last, since it rejects whatever is left. The entries from
 * add_option serve the usage text and the spelling suggestions, and get_option does not consult
 * them.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "input_stream.h"
#include "numeric_word.h"
#include "option_suggestion.h"
#include "printable_name.h"

CommandLineException::CommandLineException(const char *option, const char *message)
    : option_(option), message_(message) {}

// A word with a leading dash counts as the next option, so "-o -v" reports a missing value for -o
// instead of swallowing -v. The end test comes first because callers pass positions that may be
// past the last word.
bool is_value_word(const ArgumentList &arguments, ArgumentPosition position) {
    return position != arguments.end() && !position->empty() &&
           ((*position)[0] != '-' || *position == STANDARD_STREAM_WORD);
}

// Converts a whole word to a 32-bit number, or throws "invalid numeric value". A value that
// does not fit is refused rather than cut to its low 32 bits, so that an address such as
// 0x108000000 never turns into 0x08000000; so is a negative word, which strtoul would wrap.
static uint32_t convert_number(const std::string &word, int base) {
    uint64_t number = 0;
    if (numeric_word_read(word.c_str(), base, &number) != NUMERIC_WORD_OK || number > UINT32_MAX)
        throw CommandLineException(nullptr, "invalid numeric value");
    return static_cast<uint32_t>(number);
}

// For flags without a value: nothing is erased beyond the option word that get_option has already
// removed.
ArgumentPosition NullArgumentParser::parse(ArgumentPosition position, ArgumentList &) {
    return position;
}

ArgumentPosition StringArgumentParser::parse(ArgumentPosition position, ArgumentList &arguments) {
    if (!is_value_word(arguments, position)) throw CommandLineException(nullptr, "missing value");
    *value = *position;
    return arguments.erase(position);
}

ArgumentPosition UnsignedArgumentParser::parse(ArgumentPosition position,
                                               ArgumentList &arguments) {
    if (!is_value_word(arguments, position))
        throw CommandLineException(nullptr, "missing numeric value");
    *value = convert_number(*position, base);
    return arguments.erase(position);
}

ArgumentPosition SectionArgumentParser::parse(ArgumentPosition position,
                                              ArgumentList &arguments) {
    if (!is_value_word(arguments, position)) throw CommandLineException(nullptr, "missing value");
    section->file_name = *position;
    position = arguments.erase(position);
    // The address is optional. Clearing both fields keeps a reused section from holding on to an
    // earlier address.
    if (!is_value_word(arguments, position)) {
        section->address.reset();
        section->octal_word.clear();
        return position;
    }
    // Any value word after the file name is taken as the address, so a second file name here ends
    // in "invalid numeric value" and is not left for get_argument.
    section->address = convert_number(*position, 0);
    section->octal_word.clear();
    const size_t first_digit = position->find_first_not_of(" \t\n\v\f\r+");
    const bool leading_zero = first_digit + 1 < position->size() && (*position)[first_digit] == '0' &&
                              std::isdigit(static_cast<unsigned char>((*position)[first_digit + 1]));
    // Below 8 a leading zero changes nothing, as 07 is 7 in octal and in decimal; from 8 up the
    // two readings differ, so the word is kept as typed. 0x10 is not caught, because x is no
    // digit.
    if (leading_zero && *section->address >= 8) section->octal_word = *position;
    return arguments.erase(position);
}

CommandLine::CommandLine(std::string name, int argc, const char *const *argv)
    : name(std::move(name)), path(argc > 0 ? argv[0] : "") {
    for (int i = 1; i < argc; i++) arguments.emplace_back(argv[i]);
}

void CommandLine::add_option(std::string usage, std::string description) {
    options.push_back({std::move(usage), std::move(description)});
}

bool CommandLine::get_option(const std::string &name, const std::string &alternative_name,
                             ArgumentParser &parser, bool allow_repeat) {
    std::string option_text;
    if (!name.empty() && !alternative_name.empty())
        option_text = name + ", " + alternative_name;
    else
        option_text = name.empty() ? alternative_name : name;

    auto matches = [&](const std::string &word) {
        return word == name || (!alternative_name.empty() && word == alternative_name);
    };
    auto find_match = [&] {
        auto it = arguments.begin();
        while (it != arguments.end() && !matches(*it)) ++it;
        return it;
    };

    const ArgumentPosition match = find_match();
    if (match == arguments.end()) return false;
    // With the option word gone, this position is that of its value, or the end if the option came
    // last.
    const ArgumentPosition value_position = arguments.erase(match);
    try {
        parser.parse(value_position, arguments);
    } catch (const CommandLineException &e) {
        throw CommandLineException(option_text.c_str(), e.what());
    }
    // One call takes one occurrence, so with allow_repeat the caller repeats the call until it
    // returns false. Without it, a second occurrence throws, although the parser has already
    // stored the first value.
    if (!allow_repeat && find_match() != arguments.end())
        throw CommandLineException(option_text.c_str(), "duplicate option");
    return true;
}

// Passes over a word that follows a dash word, since it may be the value of an option not yet
// taken. In "-o out.bin in.bin" it picks in.bin; in "-v in.bin" it finds nothing until -v has been
// removed, even if -v is a plain flag.
bool CommandLine::get_argument(ArgumentParser &parser) {
    auto begins_with_dash = [](const std::string &word) { return !word.empty() && word[0] == '-'; };
    bool after_option = false;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!begins_with_dash(*it) && !after_option) {
            try {
                parser.parse(it, arguments);
            } catch (const CommandLineException &e) {
                throw CommandLineException("", e.what());
            }
            // The parser may have erased the word at `it`, so the loop must not advance from it.
            return true;
        }
        after_option = begins_with_dash(*it);
    }
    return false;
}

// Call this ahead of the other queries, so that help is shown before an error in another option
// can be thrown. It leaves by throwing an unsigned zero, which a handler for CommandLineException
// does not catch.
void CommandLine::stop_on_help() {
    // "-h" can never be a value word, so taking it for "--help" everywhere changes nothing else.
    for (std::string &word : arguments)
        if (word == "-h") word = "--help";
    NullArgumentParser help;
    if (!get_option("--help", "", help, false)) return;
    print_usage();
    throw 0u;
}

void CommandLine::check_unused() const {
    if (!arguments.empty())
        throw CommandLineException(nullptr,
                                    ("invalid argument " + printable_name(arguments.front())).c_str());
}

// Explains the first leftover word that looks like an option but matches no add_option entry. The
// result is empty when there is no such word, or when there is no suggestion and the reported
// message already names it.
std::string CommandLine::unknown_option_detail(const std::string &reported_message) const {
    std::vector<std::string> names;
    for (const OptionEntry &entry : options) names.push_back(entry.usage.substr(0, entry.usage.find(' ')));
    const auto known = [&](const std::string &word) {
        for (const std::string &name : names)
            if (word == name) return true;
        return false;
    };
    for (const std::string &word : arguments) {
        if (word.size() < 2 || word[0] != '-' || known(word)) continue;
        std::vector<const char *> candidates;
        // These pointers lead into `names`, which must stay unchanged while they are in use.
        for (const std::string &name : names) candidates.push_back(name.c_str());
        const char *nearest = nearest_option(word.c_str(), candidates.data(), candidates.size());
        const std::string named = "unknown option '" + printable_name(word) + "'";
        if (nearest != nullptr) return named + ": did you mean '" + nearest + "'?";
        // This text must match the one check_unused throws, or the same word would be reported
        // twice.
        const bool own_error = reported_message == "invalid argument " + printable_name(word);
        return own_error ? std::string() : named;
    }
    return {};
}

std::string CommandLine::usage_text() const {
    std::string text = "\n\nUSAGE: " + name + " [options]\n";
    text += "where [options] can be any of the following:\n\n";
    for (const OptionEntry &entry : options) {
        std::string usage = entry.usage;
        // Pads short usages so the descriptions line up: 10 characters get 22 spaces, while 32 or
        // more stay whole and push their description to the right.
        if (usage.size() < 32) usage.resize(32, ' ');
        text += "\n " + usage + "  -  " + entry.description + "\n";
    }
    return text;
}

void CommandLine::print_usage() const {
    std::fputs(usage_text().c_str(), stdout);
}
