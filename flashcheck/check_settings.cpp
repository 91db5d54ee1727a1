#include "check_settings.h"

#include "common/command_line.h"

OutputSettings output_settings(const CheckSettings &settings, InputType kind) {
    if (kind == InputType::sealed) {
        if (settings.format)
            throw CommandLineException("--format", "a sealed file's output is its original bytes");
        if (settings.fill) throw CommandLineException("--fill", "a sealed file's output has no gaps");
        return {};
    }
    std::optional<OutputSettings> chosen = output_settings_for(settings.output_file);
    if (settings.format) {
        if (!chosen || chosen->format != *settings.format) chosen = OutputSettings{};
        chosen->format = *settings.format;
    }
    if (!chosen)
        throw CommandLineException(
            "--output", (std::string("unknown output file extension; use one of ") +
                         OUTPUT_EXTENSIONS + ", or --format")
                            .c_str());
    if (settings.fill) {
        if (chosen->format != OutputFormat::binary)
            throw CommandLineException("--fill", "the gap byte is for binary outputs only");
        chosen->fill = *settings.fill;
    }
    return *chosen;
}
