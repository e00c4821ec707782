// The alarm's sound, and the one line on standard error that says why it cannot be heard.
#include "platform.hpp"
#include "sys_console.hpp"

#include <string>

namespace plat {
namespace {

bool alarmTroubleTold = false;

// The operator hears nothing; say why, once per run, on standard error, which the trace does not
// use.
void tellAlarmTrouble(const std::string& trouble) {
    if (!alarmTroubleTold && !trouble.empty()) {
        alarmTroubleTold = true;
        errWrite("boardmon: the alarm cannot sound: " + trouble + " (said once per run)\n");
    }
}

} // namespace

void playWavAsync(const std::string& path) {
    // A player started earlier that failed (no sound card, say) is news from the past: it comes
    // first. The player is started all the same: it may know better this time.
    if (!alarmTroubleTold) {
        tellAlarmTrouble(sys::takePlayerFailure());
        tellAlarmTrouble(sys::alarmTrouble(path));
    }
    sys::playWav(path);
}

void tellPlayerFailure() {
    if (!alarmTroubleTold) {
        tellAlarmTrouble(sys::takePlayerFailure());
    }
}

void forgetAlarmTrouble() {
    alarmTroubleTold = false;
}

std::string localPath(const std::string& path) {
    return sys::localPath(path);
}

} // namespace plat
