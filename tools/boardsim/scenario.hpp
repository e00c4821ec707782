// What the simulated board's sensors read, connection by connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

// One switch reading and the motion that goes with it.
enum class Cycle : char {
    OnMotion = 'M', // switch on, motion seen
    OnQuiet = 'o',  // switch on, nothing moving
    Off = '.',      // switch off
};

inline constexpr std::string_view kDefaultCycles = "oMMo.";

// Letters M, o and . in order; whitespace is skipped. Throws UsageError on any other character.
std::vector<Cycle> parseCycles(std::string_view letters);

// The letters of a cycles file with whitespace and # comments (to the end of the line) removed,
// parsed. Throws RuntimeFailure when the file cannot be read, UsageError for a bad letter.
std::vector<Cycle> loadCyclesFile(const std::string& path);

// The board's pins as the scenario plays them, for the firmware's board logic: every switch
// reading takes the next cycle (off once the cycles run out) and motion readings report the cycle
// of the latest switch reading. The LED drives nothing here; it is only remembered.
class Scenario {
public:
    explicit Scenario(std::vector<Cycle> cycles) : cycles_(std::move(cycles)) {}

    bool switchOn();
    bool motion() const { return current_ == Cycle::OnMotion; }
    void setLed(bool on) { led_ = on; }
    bool ledOn() const { return led_; }

private:
    std::vector<Cycle> cycles_;
    std::size_t next_ = 0;
    // Before the first switch reading nothing moves.
    Cycle current_ = Cycle::Off;
    bool led_ = false;
};

} // namespace boardsim
