/*
 * Builds the visible form one byte at a time, reserving one output byte for each input byte.
 */
#include "terminal_view.hpp"

namespace plat {

std::string terminalView(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 && byte <= 0x9F) {
            shown += "M-^";
            // 0x9B gives 0x5B, so it is shown as "M-^[".
            shown += static_cast<char>(byte - 0x80 + 0x40);
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            shown += '^';
            // ESC (0x1B) becomes "^[" and DEL (0x7F) becomes "^?".
            shown += static_cast<char>(byte ^ 0x40);
        } else {
            shown += ch;
        }
    }
    return shown;
}

} // namespace plat
