/*
 * Checks the boardsim text helpers against tables of inputs and expected results. unescapeText
 * turns backslash escapes into raw bytes and throws UsageError on malformed ones. escapeForLog
 * spells out unprintable bytes, quotes and backslashes. parseSize and parseMillis read bounded
 * unsigned numbers and throw UsageError on anything else.
 */
#include "common/errors.hpp"
#include "common/text.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardsim {
namespace {

using namespace boardtools;

using namespace std::string_literals;

// One row of a text table: the input and the exact string expected back.
struct TextCase {
    std::string in;
    std::string out;
};

TEST(UnescapeText, TurnsEscapesIntoBytes) {
    const std::vector<TextCase> cases = {
        {"c052T", "c052T"},        {"", ""},
        {"a\\r\\nb", "a\r\nb"},    {"\\\\", "\\"},
        {"x\\0y", "x\0y"s},        {"\\x41\\x7e", "A~"},
        {"\\xfF\\x00", "\xff\0"s}, {"1t\\r", "1t\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescapeText(c.in), c.out) << c.in;
    }
}

TEST(UnescapeText, RejectsMalformedEscapes) {
    // Rejected: a lone trailing backslash, an unknown letter such as q, and \t, which is not among
    // the accepted escapes. Also rejected is \x with fewer than two hex digits or with a non-hex
    // digit.
    for (const std::string bad : {"\\", "abc\\", "\\q", "\\t", "\\x4", "\\x", "\\xg1", "a\\x1"}) {
        EXPECT_THROW(unescapeText(bad), UsageError) << bad;
    }
}

TEST(EscapeForLog, KeepsPrintableAndSpellsOutTheRest) {
    // Bytes from space to tilde pass through, and quote and backslash get a backslash in front. CR
    // and LF become \r and \n. Other bytes, tab and NUL included, become \x with two lowercase hex
    // digits.
    const std::vector<TextCase> cases = {
        {"5041\r\n", "5041\\r\\n"}, {" ~AZaz09", " ~AZaz09"},
        {"\"q\\", "\\\"q\\\\"},     {"\x01\x7f\xff\t"s, "\\x01\\x7f\\xff\\x09"},
        {"\0"s, "\\x00"},           {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeForLog(c.in), c.out) << c.out;
    }
}

TEST(EscapeForLog, NeverProducesALineBreakOrAnUnescapedQuote) {
    // Puts all 256 byte values in one string, so the check covers every byte escapeForLog could
    // meet.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string escaped = escapeForLog(all);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find('\r'), std::string::npos);
    // Every output byte must be printable ASCII, and a quote may appear only right after a
    // backslash.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto b = static_cast<unsigned char>(escaped[i]);
        EXPECT_TRUE(b >= 0x20 && b <= 0x7e) << i;
        if (escaped[i] == '\\') {
            ++i; // the escaped character, a quote among them
        } else {
            EXPECT_NE(escaped[i], '"') << i;
        }
    }
}

struct SizeCase {
    std::string text;
    std::uint64_t bytes;
};

TEST(ParseSize, TakesBinarySuffixes) {
    // K, M and G, in either case, multiply by 1024, 1024² and 1024³; for example, 3g is 3 ×
    // 1073741824 = 3221225472. The last row is the largest uint64_t value, 2^64 − 1, which must be
    // read without overflow.
    const std::vector<SizeCase> cases = {
        {"0", 0},
        {"10", 10},
        {"1K", 1024},
        {"2k", 2048},
        {"256M", 268435456},
        {"1G", 1073741824},
        {"3g", 3221225472},
        {"18446744073709551615", 18446744073709551615ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSize(c.text, "size"), c.bytes) << c.text;
    }
}

TEST(ParseSize, RejectsWhatIsNotASize) {
    // Rejected: no digits, a fraction, any sign, the T suffix, a two-letter suffix and a leading
    // blank. Also rejected are 2^64, one past the maximum, and 17179869184G, whose product 2^34 ×
    // 2^30 = 2^64 overflows.
    for (const std::string bad :
         {"", "K", "1.5K", "-1", "+1", "1T", "1KB", " 1", "18446744073709551616", "17179869184G"}) {
        EXPECT_THROW(parseSize(bad, "size"), UsageError) << bad;
    }
}

TEST(ParseMillis, AcceptsUpToAnHour) {
    // The bound is 3600000 ms, one hour, inclusive; one more millisecond is refused, as are a unit
    // suffix and empty text.
    EXPECT_EQ(parseMillis("0", "delay"), 0U);
    EXPECT_EQ(parseMillis("3600000", "delay"), 3600000U);
    EXPECT_THROW(parseMillis("3600001", "delay"), UsageError);
    EXPECT_THROW(parseMillis("1s", "delay"), UsageError);
    EXPECT_THROW(parseMillis("", "delay"), UsageError);
}

} // namespace
} // namespace boardsim
