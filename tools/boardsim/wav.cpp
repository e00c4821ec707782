/*
 * Builds a mono 16-bit PCM WAV alarm in memory and writes it to a path only when nothing exists
 * there yet. alarmWav lays out the 44-byte RIFF header and then the samples. writeAlarm writes
 * those bytes to a temporary file beside the target and gives it the usual mode. It then moves the
 * file into place with a no-replace rename or a hard link, so an existing entry is never
 * overwritten and a partly written file never shows under the final name.
 */
#include "wav.hpp"

#include "common/errors.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <numbers>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace boardsim {

using boardtools::RuntimeFailure;

namespace {

// Little-endian, the byte order RIFF uses for every integer, as put32 below does too.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((v >> shift) & 0xff);
    }
}

std::string failure(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// Loops until every byte is written, because write may take fewer. An interrupted call is retried;
// any other error returns false with errno left set.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves tmp to path unless path exists. Returns 0, or the errno (EEXIST when path is taken).
int placeWithoutReplacing(const std::string& tmp, const std::string& path) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL or ENOSYS mean the flag or the call is not available here. Any other errno, EEXIST
    // included, is returned as the answer.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on an existing
    // name.
    const int rc = ::link(tmp.c_str(), path.c_str());
    // The temporary name is removed in both cases: after a link the file lives on under path, and
    // after a failure the caller's own unlink of tmp finds nothing.
    const int err = rc == 0 ? 0 : errno;
    ::unlink(tmp.c_str());
    return err;
}

} // namespace

std::string alarmWav() {
    constexpr std::uint16_t kChannels = 1;
    constexpr std::uint16_t kBits = 16;
    // The sample count times 2 bytes, for one channel of 16-bit samples.
    constexpr std::uint32_t kDataBytes = kAlarmSamples * kChannels * kBits / 8;
    // Two tones, a tenth of a second each, ramped in and out so the switches do not click.
    constexpr double kTones[2] = {880.0, 660.0};
    // One tone lasts kAlarmRate/10 samples, a tenth of a second. The fade at each end lasts
    // kAlarmRate/200 samples, 5 ms.
    constexpr std::uint32_t kToneSamples = kAlarmRate / 10;
    constexpr std::uint32_t kRamp = kAlarmRate / 200;
    // 60% of the 16-bit peak, so a rounded sample stays inside the int16 range.
    constexpr double kAmplitude = 0.6 * 32767.0;

    std::string out;
    out.reserve(44 + kDataBytes);
    out += "RIFF";
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data.
    put32(out, 36 + kDataBytes);
    out += "WAVE";
    out += "fmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, kChannels);
    put32(out, kAlarmRate);
    // The byte rate, then the block align, both derived from rate, channels and sample width.
    put32(out, kAlarmRate * kChannels * kBits / 8);
    put16(out, kChannels * kBits / 8);
    put16(out, kBits);
    out += "data";
    put32(out, kDataBytes);

    // The phase runs on across tone switches, so the sine never jumps; only the envelope dips to
    // zero at each switch.
    double phase = 0.0;
    for (std::uint32_t i = 0; i < kAlarmSamples; ++i) {
        const std::uint32_t inTone = i % kToneSamples;
        const double freq = kTones[(i / kToneSamples) % 2];
        // This is the distance to the nearer end of the current tone. Within kRamp of either end,
        // the amplitude rises or falls linearly; edge 0 gives silence.
        const std::uint32_t edge = std::min(inTone, kToneSamples - 1 - inTone);
        const double envelope = edge < kRamp ? static_cast<double>(edge) / kRamp : 1.0;
        const double sample = kAmplitude * envelope * std::sin(phase);
        phase += 2.0 * std::numbers::pi * freq / kAlarmRate;
        // The value is rounded, then cast through int16, so a negative sample becomes its
        // two's-complement bit pattern for put16.
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample))));
    }
    return out;
}

AlarmWrite writeAlarm(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Any existing entry, a dangling symlink included, counts as already there. A file that
    // appears after this check is caught by the no-replace move.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
        return AlarmWrite::AlreadyThere;
    }
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) {
            throw RuntimeFailure("cannot create directory " + parent.string() + ": " +
                                 ec.message());
        }
    }

    // mkstemp replaces the six Xs in place with a unique suffix, which is why the buffer must be
    // writable.
    std::string tmp = path + ".tmpXXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        throw RuntimeFailure(failure("cannot create a file beside", path, errno));
    }
    // mkstemp makes the file private; give it the mode any newly created file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool written = writeAll(fd, alarmWav()) && ::fchmod(fd, 0666 & ~mask) == 0;
    const int writeErr = errno;
    // A failing close counts as a failure too. The error reported is the close's when the writing
    // succeeded, and otherwise the one saved from the writing.
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : writeErr;
        ::unlink(tmp.c_str());
        throw RuntimeFailure(failure("cannot write", tmp, err));
    }
    const int err = placeWithoutReplacing(tmp, path);
    // Path was created by someone else after the first check; it is left alone and reported as
    // already there.
    if (err == EEXIST) {
        ::unlink(tmp.c_str());
        return AlarmWrite::AlreadyThere;
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw RuntimeFailure(failure("cannot write", path, err));
    }
    return AlarmWrite::Written;
}

} // namespace boardsim
