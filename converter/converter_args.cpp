#include "converter_args.h"

#include "converter_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/input_stream.h"
#include "common/numeric_word.h"
#include "common/printable_name.h"
#include "common/run_files.h"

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
static void take_value(const converter_program *program, const char *name, const char *word,
                       converter_settings *settings) {
    if (strcmp(name, "--len") == 0) {
        uint64_t length = 0;
        const numeric_word_result read = numeric_word_read(word, 0, &length);
        if (read == NUMERIC_WORD_EMPTY || read == NUMERIC_WORD_NOT_A_NUMBER)
            converter_usage_error(program, "invalid value for --len");
        // A negative or oversized number is a number outside the range.
        if (read != NUMERIC_WORD_OK || length < 1 || length > program->max_line_length)
            converter_usage_error(program, "invalid value for --len. Must be between 1 and %d",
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
        converter_usage_error(program, "invalid format");
    }
    uint32_t number;
    if (!parse_u32(word, &number)) converter_usage_error(program, "invalid value for %s", name);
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

// "--help" where an option may stand, that is anywhere but as the value of an option that
// requires one.
static bool asks_for_help(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) return true;
        if (is_valued_option(argv[i])) i++;
    }
    return false;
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

    int positional_count = 0;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (strcmp(word, "--optimize") == 0) {
            settings->optimize = true;
            uint64_t value = 0;
            // A word that is no number at all is no value (a file name, say); an empty word, a
            // negative or oversized number is a value, and a bad one.
            const numeric_word_result read = i + 1 < argc && argv[i + 1][0] != '-'
                                                 ? numeric_word_read(argv[i + 1], 0, &value)
                                                 : NUMERIC_WORD_NOT_A_NUMBER;
            if (read == NUMERIC_WORD_NOT_A_NUMBER) continue;
            if (read != NUMERIC_WORD_OK || value > 0xFF)
                converter_usage_error(
                    program, "invalid optimization value. Must be in between 0x00 ... 0xFF");
            settings->optimize_value = static_cast<uint8_t>(value);
            i++;
            continue;
        }
        if (is_valued_option(word)) {
            if (i + 1 >= argc) converter_usage_error(program, "missing value for %s", word);
            take_value(program, word, argv[++i], settings);
        } else if (word[0] == '-' && !is_standard_stream_word(word)) {
            converter_usage_error(program, "unknown argument '%s'", printable_name(word).c_str());
        } else if (positional_count == 0) {
            settings->input_path = word;
            positional_count++;
        } else if (positional_count == 1) {
            settings->output_path = output_file_path(word);
            positional_count++;
        } else {
            converter_usage_error(program, "extra argument '%s'", printable_name(word).c_str());
        }
    }
    if (positional_count == 0) converter_usage_error(program, "missing input file");
    if (positional_count == 1) converter_usage_error(program, "missing output file");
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
