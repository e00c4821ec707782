// How trace text is shown on a terminal: every byte that a terminal would obey is written out
// as `cat -v` writes it; everything else passes unchanged.
#include "platform/terminal_view.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string shown;
};

class TerminalView : public testing::TestWithParam<Case> {};

TEST_P(TerminalView, ShowsControlBytesAsCatVDoes) {
    EXPECT_EQ(plat::terminalView(GetParam().in), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalView,
    testing::Values(Case{"plain_trace_line", "  cksum=99/c", "  cksum=99/c"}, Case{"empty", "", ""},
                    Case{"tab_stays", "a\tb", "a\tb"},
                    Case{"escape_sequences", "\x1b[2J\x1b[1;1H", "^[[2J^[[1;1H"},
                    Case{"cr_lf_inside_the_content", "r\rn\n", "r^Mn^J"},
                    Case{"nul_bell_and_unit_separator", std::string("\0\a\x1f", 3), "^@^G^_"},
                    Case{"del", "\x7f", "^?"}, Case{"printable_edges", " ~", " ~"},
                    Case{"c1_controls", "\x80\x89\x9b\x9f", "M-^@M-^IM-^[M-^_"},
                    Case{"latin1_and_utf8_above_9f", "\xa0\xe9\xff\xc3\xa9",
                         "\xa0\xe9\xff\xc3\xa9"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every byte value: 256 cases at once, each checked against the rule as `cat -v` states it.
TEST(TerminalView, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        const std::string in(1, static_cast<char>(b));
        std::string want;
        if (b == '\t' || (b >= 0x20 && b < 0x7f) || b >= 0xa0) {
            want = in;
        } else if (b == 0x7f) {
            want = "^?";
        } else if (b < 0x20) {
            want = std::string("^") + static_cast<char>('@' + b);
        } else {
            want = std::string("M-^") + static_cast<char>('@' + b - 0x80);
        }
        EXPECT_EQ(plat::terminalView(in), want) << "byte " << b;
    }
}

} // namespace
