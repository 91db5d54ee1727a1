/*
 * Copies a name byte by byte, replacing control bytes with escapes.
 */
#include "printable_name.h"

std::string printable_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (const char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test.
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += ch;
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\r') {
            shown += "\\r";
        } else {
            // Three octal digits, from the top bits down: ESC, 0x1B, gives 0, 3, 3.
            shown += '\\';
            shown += static_cast<char>('0' + (byte >> 6));
            shown += static_cast<char>('0' + ((byte >> 3) & 7));
            shown += static_cast<char>('0' + (byte & 7));
        }
    }
    return shown;
}
