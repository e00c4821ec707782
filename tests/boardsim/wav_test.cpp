/*
 * Checks the alarm sound that boardsim generates and writes. Little-endian readers decode the
 * RIFF/WAVE header field by field, and the 16-bit samples are scanned for two alternating tones.
 * writeAlarm runs in temporary directories to show that it creates missing parents, never
 * overwrites, and fails when a parent is a file. The shipped copy must equal alarmWav byte for
 * byte.
 */
#include "common/errors.hpp"
#include "temp_files.hpp"
#include "wav.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace boardsim {
namespace {

using namespace boardtools;

namespace fs = std::filesystem;
using boardsim_test::entriesIn;
using boardsim_test::readFile;
using boardsim_test::TempDir;

// Reads the four bytes at `at` as a little-endian value, starting from the highest byte and
// shifting each in, so bytes 10 00 00 00 give 16. The caller keeps at + 4 within the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Two-byte counterpart of le32, low byte first, so 01 00 reads as 1.
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Sample `index` of the data, which starts right after the 44-byte header at two bytes per sample.
// The cast reads the value as signed, so 0xFFFF gives -1.
std::int16_t sample(const std::string& b, std::size_t index) {
    return static_cast<std::int16_t>(le16(b, 44 + 2 * index));
}

TEST(AlarmWav, HeaderDescribesSixTenthsOfASecondOf16BitMonoPcm) {
    const std::string w = alarmWav();
    ASSERT_GE(w.size(), 44U);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own 8-byte chunk header. Together with the data
    // size at 40, which covers everything past byte 44, this leaves no room for other chunks.
    EXPECT_EQ(le32(w, 4), w.size() - 8);
    EXPECT_EQ(w.substr(8, 4), "WAVE");
    EXPECT_EQ(w.substr(12, 4), "fmt ");
    EXPECT_EQ(le32(w, 16), 16U);
    EXPECT_EQ(le16(w, 20), 1U); // PCM
    EXPECT_EQ(le16(w, 22), 1U); // mono
    const std::uint32_t rate = le32(w, 24);
    EXPECT_GE(rate, 8000U);
    // Each mono 16-bit sample takes 2 bytes, so the byte rate is twice the sample rate.
    EXPECT_EQ(le32(w, 28), rate * 2); // bytes per second
    EXPECT_EQ(le16(w, 32), 2U);       // block align
    EXPECT_EQ(le16(w, 34), 16U);      // bits per sample
    EXPECT_EQ(w.substr(36, 4), "data");
    EXPECT_EQ(le32(w, 40), w.size() - 44);
    // Duration is data bytes / 2 / rate; for example, 9600 data bytes at 8000 Hz are 4800 samples,
    // or 0.6 s.
    const double seconds = static_cast<double>(le32(w, 40)) / 2.0 / rate;
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 0.7);
}

TEST(AlarmWav, AlternatesTwoAudibleTones) {
    const std::string w = alarmWav();
    const std::uint32_t rate = le32(w, 24);
    const std::size_t samples = le32(w, 40) / 2;
    // Zero crossings count the pitch of each tenth of a second.
    std::vector<int> crossings;
    int peak = 0;
    // Each window is rate/10 samples, and only whole windows are counted, so a partial last tenth
    // is dropped. Crossings are counted only inside a window, not across its edge. peak keeps the
    // largest absolute sample over all windows.
    for (std::size_t start = 0; start + rate / 10 <= samples; start += rate / 10) {
        int n = 0;
        for (std::size_t i = start + 1; i < start + rate / 10; ++i) {
            n += (sample(w, i - 1) < 0) != (sample(w, i) < 0);
            peak = std::max(peak, std::abs(static_cast<int>(sample(w, i))));
        }
        crossings.push_back(n);
    }
    ASSERT_GE(crossings.size(), 4U);
    EXPECT_GT(peak, 8000);
    // Tenths two apart must agree within 2 crossings, while the first two tenths must differ by
    // more than 10. Together these show the pitch switching every tenth of a second.
    for (std::size_t i = 2; i < crossings.size(); ++i) {
        EXPECT_NEAR(crossings[i], crossings[i - 2], 2) << "tenth " << i;
    }
    EXPECT_GT(std::abs(crossings[0] - crossings[1]), 10);
}

TEST(WriteAlarm, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
    const TempDir dir;
    // Two directory levels that writeAlarm itself must create.
    const fs::path target = dir.path() / "sounds" / "alarms" / "klaxon.wav";
    EXPECT_EQ(writeAlarm(target.string()), AlarmWrite::Written);
    EXPECT_EQ(readFile(target), alarmWav());
    // A single entry beside the result shows that no temporary file was left behind.
    EXPECT_EQ(entriesIn(target.parent_path()), 1);
}

TEST(WriteAlarm, NeverReplacesAnExistingFile) {
    const TempDir dir;
    const fs::path target = dir.path() / "klaxon.wav";
    // A file already at the target must come back unchanged, reported as AlreadyThere rather than
    // as an error.
    std::ofstream(target) << "someone else's sound";
    EXPECT_EQ(writeAlarm(target.string()), AlarmWrite::AlreadyThere);
    EXPECT_EQ(readFile(target), "someone else's sound");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(WriteAlarm, ParentThatIsAFileIsARuntimeFailure) {
    const TempDir dir;
    std::ofstream(dir.path() / "plain") << "x";
    // A regular file standing where a parent directory should be is reported as RuntimeFailure,
    // not UsageError.
    EXPECT_THROW(writeAlarm((dir.path() / "plain" / "klaxon.wav").string()), RuntimeFailure);
}

// The packages ship this file; it must stay the sound that boardsim writes.
TEST(AlarmWav, ShippedFileIsTheGeneratedAlarm) {
    const std::string shipped = readFile(BOARDMON_SHIPPED_ALARM);
    // The empty check makes an unreadable path fail here with its name, rather than as a byte
    // mismatch below.
    ASSERT_FALSE(shipped.empty()) << "cannot read " << BOARDMON_SHIPPED_ALARM;
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps gtest from printing both binary contents on
    // failure; only the hint is shown.
    EXPECT_TRUE(shipped == alarmWav()) << "regenerate it with: boardsim --write-alarm";
}

} // namespace
} // namespace boardsim
