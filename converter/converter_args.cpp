#include "converter_args.h"

#include "converter_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "common/input_stream.h"
#include "common/numeric_word.h"
#include "common/option_suggestion.h"
#include "common/printable_name.h"
#include "common/run_files.h"

// What a usage error needs besides the program: the words, and the first unknown option among
// them (0: none), which a detail line names before the error (converter_usage_error_detail).
struct argument_scan {
    const converter_program *program;
    int argc;
    char **argv;
    int first_unknown;
};

static const char *const known_options[] = {"--len",  "--format", "--optimize", "--iaddr", "--oaddr",
                                            "--size", "--start",  "--quiet",    "--help"};

// The usage error `format`; `at` is the index of the word it concerns (0: none), which tells
// whether it is the unknown option's own error.
[[noreturn]] __attribute__((format(printf, 3, 4))) static void usage_error(
    const argument_scan *scan, int at, const char *format, ...) {
    std::string detail;
    if (scan->first_unknown != 0) {
        const char *word = scan->argv[scan->first_unknown];
        const char *nearest = nearest_option(word, known_options, std::size(known_options));
        detail = "unknown option '" + printable_name(word) + "'";
        if (nearest != nullptr)
            detail += std::string(": did you mean '") + nearest + "'?";
        else if (at == scan->first_unknown)
            detail.clear();
    }
    va_list args;
    va_start(args, format);
    converter_usage_error_v(scan->program, detail.empty() ? nullptr : detail.c_str(), format, args);
}

// A 32-bit setting: a whole unsigned number that fits (numeric_word.h refuses an empty word
// and a minus sign, which strtoul would read as 0 or wrap around).
static bool parse_u32(const char *word, uint32_t *value) {
    uint64_t number;
    if (numeric_word_read(word, 0, &number) != NUMERIC_WORD_OK || number > 0xFFFFFFFFu)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// Takes `word` as the value of the option `name`, which requires one.
static void take_value(const argument_scan *scan, const char *name, const char *word,
                       converter_settings *settings) {
    const converter_program *program = scan->program;
    if (strcmp(name, "--len") == 0) {
        uint64_t length = 0;
        const numeric_word_result read = numeric_word_read(word, 0, &length);
        if (read == NUMERIC_WORD_EMPTY || read == NUMERIC_WORD_NOT_A_NUMBER)
            usage_error(scan, 0, "invalid value for --len");
        // A negative or oversized number is a number outside the range.
        if (read != NUMERIC_WORD_OK || length < 1 || length > program->max_line_length)
            usage_error(scan, 0, "invalid value for --len. Must be between 1 and %d",
                                  static_cast<int>(program->max_line_length));
        settings->line_length = static_cast<uint8_t>(length);
        return;
    }
    if (strcmp(name, "--format") == 0) {
        for (int format = 1; format <= 3; format++) {
            if (strcasecmp(word, program->format_names[format - 1]) == 0) {
                settings->format = format;
                return;
            }
        }
        usage_error(scan, 0, "invalid format");
    }
    uint32_t number;
    if (!parse_u32(word, &number)) usage_error(scan, 0, "invalid value for %s", name);
    if (strcmp(name, "--iaddr") == 0) {
        settings->input_address = number;
    } else if (strcmp(name, "--oaddr") == 0) {
        settings->output_address = number;
    } else if (strcmp(name, "--size") == 0) {
        settings->size_limit = number;
    } else {
        settings->start_pending = true;
        settings->start_address = number;
    }
}

static const char *const valued_options[] = {"--len",  "--format", "--iaddr",
                                             "--oaddr", "--size",  "--start"};

static bool is_valued_option(const char *word) {
    for (const char *name : valued_options)
        if (strcmp(word, name) == 0) return true;
    return false;
}

// "--help" (or "-h") where an option may stand, that is anywhere but as the value of an option
// that requires one.
static bool asks_for_help(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
        if (is_valued_option(argv[i])) i++;
    }
    return false;
}

// Whether the word after --optimize at `i` is its value: a number, or a bad one (see
// converter_args.h); reads it into `value`.
static numeric_word_result optimize_value_at(int argc, char **argv, int i, uint64_t *value) {
    return i + 1 < argc && argv[i + 1][0] != '-' ? numeric_word_read(argv[i + 1], 0, value)
                                                 : NUMERIC_WORD_NOT_A_NUMBER;
}

// The index of the first word where an option may stand that begins with '-' and is no option
// (0: none), walked as the scan walks the words.
static int first_unknown_option(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        uint64_t value;
        if (strcmp(argv[i], "--optimize") == 0) {
            if (optimize_value_at(argc, argv, i, &value) != NUMERIC_WORD_NOT_A_NUMBER) i++;
        } else if (is_valued_option(argv[i])) {
            i++;
        } else if (argv[i][0] == '-' && strcmp(argv[i], "--quiet") != 0 && !is_standard_stream_word(argv[i])) {
            return i;
        }
    }
    return 0;
}

void converter_scan_arguments(const converter_program *program, int argc, char **argv,
                              converter_settings *settings) {
    if (asks_for_help(argc, argv)) {
        fputs(program->usage_screen, stdout);
        exit(0);
    }
    *settings = converter_settings{};
    settings->size_limit = CONVERTER_WHOLE_FILE;
    settings->line_length = 32;
    settings->format = CONVERTER_FORMAT_AUTOMATIC;
    settings->optimize_value = 0xFF;

    const argument_scan scan = {program, argc, argv, first_unknown_option(argc, argv)};
    int positional_count = 0;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (strcmp(word, "--optimize") == 0) {
            settings->optimize = true;
            uint64_t value = 0;
            // A word that is no number at all is no value (a file name, say); an empty word, a
            // negative or oversized number is a value, and a bad one.
            const numeric_word_result read = optimize_value_at(argc, argv, i, &value);
            if (read == NUMERIC_WORD_NOT_A_NUMBER) continue;
            if (read != NUMERIC_WORD_OK || value > 0xFF)
                usage_error(&scan, 0,
                            "invalid optimization value. Must be in between 0x00 ... 0xFF");
            settings->optimize_value = static_cast<uint8_t>(value);
            i++;
            continue;
        }
        if (strcmp(word, "--quiet") == 0) {
            settings->quiet = true;
            continue;
        }
        if (is_valued_option(word)) {
            if (i + 1 >= argc) usage_error(&scan, 0, "missing value for %s", word);
            take_value(&scan, word, argv[++i], settings);
        } else if (word[0] == '-' && !is_standard_stream_word(word)) {
            usage_error(&scan, i, "unknown argument '%s'", printable_name(word).c_str());
        } else if (positional_count == 0) {
            settings->input_path = word;
            positional_count++;
        } else if (positional_count == 1) {
            settings->output_path = output_file_path(word);
            positional_count++;
        } else {
            usage_error(&scan, 0, "extra argument '%s'", printable_name(word).c_str());
        }
    }
    if (positional_count == 0) usage_error(&scan, 0, "missing input file");
    if (positional_count == 1) usage_error(&scan, 0, "missing output file");
}

void converter_print_settings(const converter_program *program, const converter_settings *settings) {
    printf("\nInput file: %s", printable_name(settings->input_path).c_str());
    printf("\nInput address: %08Xh", settings->input_address);
    printf("\n\nOutput file: %s", printable_name(settings->output_path).c_str());
    printf("\nOutput address: %08Xh", settings->output_address);
    printf("\nOutput line length: %u data bytes", settings->line_length);
    if (settings->optimize)
        printf("\n%02Xh will be optimized out from the output %s file", settings->optimize_value,
               program->file_kind);
    else
        printf("\nOutput %s file will not be optimized", program->file_kind);
}

void converter_print_start_address(const converter_settings *settings) {
    if (settings->start_pending) printf("\nStart address record: %08Xh", settings->start_address);
}
