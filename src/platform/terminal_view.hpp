// How trace text is shown when standard output is a terminal. A board's answer is echoed byte
// for byte, and on a terminal some bytes are commands: ESC sequences can clear the screen, move
// the cursor and paint a false "all clear", CR can overwrite a line. Those bytes are shown the
// way `cat -v` shows them, so the operator sees them and the terminal obeys none of them.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The text with every byte that could act on a terminal written out visibly, as `cat -v` does:
//   - C0 controls except TAB: ^@ .. ^_ (ESC is ^[, CR is ^M, LF is ^J);
//   - DEL: ^?;
//   - 0x80..0x9F, which a terminal set to an 8-bit character set takes as C1 controls (0x9B
//     opens a sequence like ESC [): M-^@ .. M-^_.
// Every other byte, 0xA0..0xFF included, stays as it is.
std::string terminalView(std::string_view text);

} // namespace plat
