/*
 * Checks how a command line is consumed: a successful lookup takes the matching word and its
 * values out of the list, converts them through a parser object and leaves the rest for later
 * lookups, until check_unused objects to what remains. make_command_line builds the object,
 * remaining copies the words still in it, and error_of turns a thrown exception into text that can
 * be compared. The conversion rules sit in one table, where run_parser_case makes a single lookup
 * per row and renders its outcome as a string.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// A CommandLine over "prog" followed by `words`.
CommandLine make_command_line(const Words &words) {
    // These pointers borrow from `words`, which callers pass as a temporary. The returned object
    // outlives it, so the tests depend on CommandLine holding its own copies. The array has no
    // closing null: the count is its only bound.
    std::vector<const char *> argv{"./prog"};
    for (const std::string &w : words) argv.push_back(w.c_str());
    return CommandLine("prog", static_cast<int>(argv.size()), argv.data());
}

Words remaining(const CommandLine &command_line) {
    const ArgumentList &list = command_line.remaining_arguments();
    return Words(list.begin(), list.end());
}

// Runs `call` and returns the CommandLineException it throws as "'option' message" (or just
// "message" when it names no option); fails the test when nothing is thrown.
std::string error_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const CommandLineException &e) {
        // The null test must come first, since adding a null pointer to a std::string is
        // undefined. An empty option name is not null and still prints its quotes.
        return e.option() ? std::string("'") + e.option() + "' " + e.what() : e.what();
    }
    // FAIL() returns without a value and so cannot be used in a function that returns a string;
    // ADD_FAILURE() records the failure and carries on.
    ADD_FAILURE() << "no CommandLineException";
    return "";
}

TEST(CommandLine, KeepsProgramPathAndWordsInOrder) {
    // The empty word must survive as a word of its own, and the program path must stay out of the
    // list.
    CommandLine command_line = make_command_line({"b", "", "--a"});
    EXPECT_EQ(command_line.program_path(), "./prog");
    EXPECT_EQ(remaining(command_line), (Words{"b", "", "--a"}));
    EXPECT_TRUE(remaining(make_command_line({})).empty());
}

TEST(CommandLine, LookupOrderDoesNotDependOnWordOrder) {
    CommandLine command_line = make_command_line({"--output", "--input", "a", "b", "--flag"});
    std::string input, output;
    NullArgumentParser flag;
    StringArgumentParser input_parser(&input), output_parser(&output);
    EXPECT_TRUE(command_line.get_option("--flag", "", flag, false));
    // Values are found by what is adjacent at the time of the lookup. Taking out "--input a"
    // leaves "--output b", so the next lookup finds "b". With --output looked up first, the word
    // after it would be "--input", which begins with '-' and cannot be a value.
    EXPECT_TRUE(command_line.get_option("--input", "", input_parser, false));
    EXPECT_TRUE(command_line.get_option("--output", "", output_parser, false));
    EXPECT_EQ(input, "a");
    EXPECT_EQ(output, "b");
    EXPECT_TRUE(remaining(command_line).empty());
    EXPECT_NO_THROW(command_line.check_unused());
}

TEST(CommandLine, MissingOptionChangesNothing) {
    // Near misses only: names are compared with case and as whole words, so neither "--KEY" nor
    // the longer "--keys" answers to "--key".
    CommandLine command_line = make_command_line({"--KEY", "k", "--keys", ""});
    std::string key = "unchanged";
    StringArgumentParser parser(&key);
    EXPECT_FALSE(command_line.get_option("--key", "", parser, false));
    EXPECT_EQ(key, "unchanged");
    EXPECT_EQ(remaining(command_line), (Words{"--KEY", "k", "--keys", ""}));
}

TEST(CommandLine, AlternativeNameMatchesAndNamesTheOption) {
    CommandLine command_line = make_command_line({"-i", "a", "-i"});
    std::string input;
    StringArgumentParser parser(&input);
    // The first "-i" takes "a" and the second is then found as a duplicate. The error joins both
    // names, whichever of them was typed.
    EXPECT_EQ(error_of([&] { command_line.get_option("--input", "-i", parser, false); }),
              "'--input, -i' duplicate option");
    EXPECT_EQ(input, "a");

    // An empty alternative name matches no word, not even an empty one.
    CommandLine empty_word = make_command_line({""});
    NullArgumentParser flag;
    EXPECT_FALSE(empty_word.get_option("--x", "", flag, false));
    CommandLine only_alternative = make_command_line({"-i"});
    EXPECT_EQ(error_of([&] { only_alternative.get_option("", "-i", parser, false); }),
              "'-i' missing value");
}

TEST(CommandLine, RepeatedOptionIsTakenInCommandLineOrder) {
    CommandLine command_line =
        make_command_line({"--section", "a.bin", "0x100", "--key", "k", "--section", "b.hex"});
    InputSection section;
    SectionArgumentParser parser(&section);
    std::vector<std::pair<std::string, std::optional<uint32_t>>> found;
    // The final true permits repeats: each call takes the first --section still in the list, and
    // false ends the loop. `section` is reused, so the nullopt for b.hex also shows that the
    // parser clears the 0x100 stored by the call before.
    while (command_line.get_option("--section", "", parser, true))
        found.emplace_back(section.file_name, section.address);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::optional<uint32_t>>>{
                         {"a.bin", 0x100}, {"b.hex", std::nullopt}}));
    EXPECT_EQ(remaining(command_line), (Words{"--key", "k"}));
}

TEST(CommandLine, DuplicateOptionAfterConsumingTheFirst) {
    CommandLine command_line = make_command_line({"--key", "a", "--key", "b"});
    std::string key;
    StringArgumentParser parser(&key);
    // The duplicate is noticed only after the first pair has been taken, so a caller that catches
    // this error finds "a" stored and just the second pair left.
    EXPECT_EQ(error_of([&] { command_line.get_option("--key", "", parser, false); }),
              "'--key' duplicate option");
    EXPECT_EQ(key, "a");
    EXPECT_EQ(remaining(command_line), (Words{"--key", "b"}));
}

TEST(CommandLine, CheckUnusedNamesTheFirstLeftover) {
    EXPECT_EQ(error_of([] { make_command_line({"c", "d"}).check_unused(); }), "invalid argument c");
    // An empty leftover word still counts as unused; the message then ends in a blank.
    EXPECT_EQ(error_of([] { make_command_line({"", "d"}).check_unused(); }), "invalid argument ");
}

TEST(CommandLine, GetArgumentSkipsOptionsAndTheirValues) {
    CommandLine command_line = make_command_line({"--key", "k", "-x", "file", "rest"});
    std::string word;
    StringArgumentParser parser(&word);
    EXPECT_TRUE(command_line.get_argument(parser));
    EXPECT_EQ(word, "rest");  // "k" and "file" count as the values of "--key" and "-x"
    EXPECT_EQ(remaining(command_line), (Words{"--key", "k", "-x", "file"}));

    CommandLine none = make_command_line({"--key", "k"});
    EXPECT_FALSE(none.get_argument(parser));

    CommandLine bad = make_command_line({"12z"});
    uint32_t number = 0;
    UnsignedArgumentParser number_parser(&number, 10);
    // A plain argument has no option to name, and the exception carries an empty name here, not a
    // null one, hence the empty quotes.
    EXPECT_EQ(error_of([&] { bad.get_argument(number_parser); }), "'' invalid numeric value");
}

// One lookup of "--x" over a command line, with the parser a row builds.
struct ParserCase {
    Words words;
    std::string parser;  // "string", "unsigned0", "unsigned16", "section"
    std::string expected;  // the value(s) stored, or the error
    Words left;            // the words remaining after a successful lookup
};

std::string run_parser_case(const ParserCase &c, Words &left) {
    CommandLine command_line = make_command_line(c.words);
    std::string text;
    uint32_t number = 0;
    StringArgumentParser string_parser(&text);
    UnsignedArgumentParser unsigned0(&number, 0), unsigned16(&number, 16);
    InputSection input_section;
    SectionArgumentParser section(&input_section);
    // The branches have different types, so each is cast to the common base. A name that matches
    // none of the first three selects the section parser.
    ArgumentParser &parser = c.parser == "string"      ? static_cast<ArgumentParser &>(string_parser)
                             : c.parser == "unsigned0"  ? static_cast<ArgumentParser &>(unsigned0)
                             : c.parser == "unsigned16" ? static_cast<ArgumentParser &>(unsigned16)
                                                        : static_cast<ArgumentParser &>(section);
    try {
        EXPECT_TRUE(command_line.get_option("--x", "", parser, false));
    } catch (const CommandLineException &e) {
        return std::string("'") + e.option() + "' " + e.what();
    }
    // Reached only when nothing was thrown. In a row that expects an error the caller's list stays
    // empty, which is why such rows give {} as the words left.
    left = remaining(command_line);
    char hex[16];
    // Numbers are compared as hexadecimal without leading zeros, so "64", "0x40" and the octal
    // "0100" all read "40" in base 0.
    std::snprintf(hex, sizeof hex, "%X", number);
    if (c.parser == "string") return text;
    if (c.parser == "section") {
        if (!input_section.address) return input_section.file_name + " none";
        std::snprintf(hex, sizeof hex, "%X", *input_section.address);
        return input_section.file_name + " " + hex;
    }
    return hex;
}

TEST(ArgumentParsers, TableOfWords) {
    // Some numbers begin with a blank on purpose: "-5" counts as an option, so its value is
    // missing, while " -1" gets as far as the conversion and is refused there. The large ones
    // catch silent narrowing: 4294967297 is 2^32 + 1 and would be stored as 1. Likewise
    // -18446744073709551615 is -(2^64 - 1), which wraps to 1 in 64 bits, so a range check on the
    // result alone would let it through. After a section's file, an empty word is left in place,
    // but "b.bin" is taken for an address and fails.
    const std::vector<ParserCase> cases = {
        // String values: any word that is not empty and does not begin with '-'.
        {{"--x", "a b"}, "string", "a b", {}},
        {{"--x", "v", "w"}, "string", "v", {"w"}},
        {{"--x"}, "string", "'--x' missing value", {}},
        {{"--x", "--y", "v"}, "string", "'--x' missing value", {}},
        {{"--x", "-v"}, "string", "'--x' missing value", {}},
        {{"--x", ""}, "string", "'--x' missing value", {}},
        // Numbers in base 16 and base 0, whole words of at most 32 bits.
        {{"--x", "1A"}, "unsigned16", "1A", {}},
        {{"--x", "0x1A"}, "unsigned16", "1A", {}},
        {{"--x", "12z"}, "unsigned16", "'--x' invalid numeric value", {}},
        {{"--x", "0x40"}, "unsigned0", "40", {}},
        {{"--x", "0100"}, "unsigned0", "40", {}},
        {{"--x", "64"}, "unsigned0", "40", {}},
        {{"--x", " +64"}, "unsigned0", "40", {}},
        {{"--x", "4294967295"}, "unsigned0", "FFFFFFFF", {}},
        {{"--x", "4294967297"}, "unsigned0", "'--x' invalid numeric value", {}},
        {{"--x", "0x100000000"}, "unsigned0", "'--x' invalid numeric value", {}},
        {{"--x", "99999999999999999999999"}, "unsigned0", "'--x' invalid numeric value", {}},
        {{"--x", " -1"}, "unsigned0", "'--x' invalid numeric value", {}},
        // A negative word that strtoul wraps around to a small number.
        {{"--x", " -18446744073709551615"}, "unsigned0", "'--x' invalid numeric value", {}},
        {{"--x", "\t-0xFFFFFFFFFFFFFFFF"}, "unsigned16", "'--x' invalid numeric value", {}},
        {{"--x", "0x"}, "unsigned0", "'--x' invalid numeric value", {}},
        {{"--x", " "}, "unsigned0", "'--x' invalid numeric value", {}},
        {{"--x"}, "unsigned0", "'--x' missing numeric value", {}},
        {{"--x", "-5"}, "unsigned0", "'--x' missing numeric value", {}},
        {{"--x", ""}, "unsigned0", "'--x' missing numeric value", {}},
        // Sections: a file word and an optional address word in base 0.
        {{"--x", "a.hex", "--key", "k"}, "section", "a.hex none", {"--key", "k"}},
        {{"--x", "a.hex"}, "section", "a.hex none", {}},
        {{"--x", "a.bin", "0xFFFFFFFF"}, "section", "a.bin FFFFFFFF", {}},
        {{"--x", "a.bin", "0x08000000"}, "section", "a.bin 8000000", {}},
        {{"--x", "a.bin", "010", "b"}, "section", "a.bin 8", {"b"}},
        {{"--x", "a.bin", ""}, "section", "a.bin none", {""}},
        {{"--x", "a.bin", "0x108000000"}, "section", "'--x' invalid numeric value", {}},
        {{"--x", "a.bin", "b.bin"}, "section", "'--x' invalid numeric value", {}},
        {{"--x", "a.bin", " -18446744073709551615"}, "section", "'--x' invalid numeric value", {}},
        {{"--x"}, "section", "'--x' missing value", {}},
        {{"--x", "-a.bin"}, "section", "'--x' missing value", {}},
    };
    for (const ParserCase &c : cases) {
        std::string words;
        // The brackets make empty words and leading blanks visible in a failure message.
        for (const std::string &w : c.words) words += "[" + w + "]";
        SCOPED_TRACE(c.parser + " " + words);
        Words left;
        // This call must precede the comparison of `left`, which it fills; `left` is new for each
        // row, so nothing carries over from the row before.
        EXPECT_EQ(run_parser_case(c, left), c.expected);
        EXPECT_EQ(left, c.left);
    }
}

TEST(CommandLine, UsageScreenLayout) {
    CommandLine command_line = make_command_line({});
    command_line.add_option("--help", "Print this help screen");
    command_line.add_option("--section <input file name> <section address>", "Long form");
    command_line.add_option("--exactly-thirty-two-columns-wide", "Fits");
    // Entries keep the order in which they were added. The short name is padded with blanks up to
    // the dash; the longer ones are neither cut nor wrapped and get two blanks before it.
    EXPECT_EQ(command_line.usage_text(),
              "\n\nUSAGE: prog [options]\n"
              "where [options] can be any of the following:\n\n"
              "\n --help                            -  Print this help screen\n"
              "\n --section <input file name> <section address>  -  Long form\n"
              "\n --exactly-thirty-two-columns-wide  -  Fits\n");
    EXPECT_EQ(make_command_line({}).usage_text(),
              "\n\nUSAGE: prog [options]\nwhere [options] can be any of the following:\n\n");
}

TEST(CommandLineException, CopiesKeepTheTexts) {
    std::string option = "--key", message = "missing value";
    CommandLineException original(option.c_str(), message.c_str());
    // Both source strings are overwritten before the copy is made, so an exception that had kept
    // only the pointers would not show the old texts.
    option.assign("changed");
    message.assign("changed");
    const CommandLineException copy = original;
    EXPECT_STREQ(copy.option(), "--key");
    EXPECT_STREQ(copy.what(), "missing value");
    // Null stays null and does not turn into an empty text: error_of relies on this to tell an
    // error without an option.
    EXPECT_EQ(CommandLineException(nullptr, "x").option(), nullptr);
}

}  // namespace
