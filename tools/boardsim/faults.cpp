/*
 * Turns the text of a --fault option, WHEN:ACTION, into a Fault. WHEN is either "accept" or a
 * request index counted from 1. ACTION is looked up in a table that records, for each name,
 * whether it needs a value and whether it may run at accept. parseFault splits the text at the
 * first colon and parseAction splits the action at the first '='. Both trickle and split become
 * Split actions carrying a segment size and a pause. FaultPlan::at then gathers the planned
 * actions for one moment of a session. Every input error throws UsageError.
 */
#include "faults.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "text.hpp"

namespace boardsim {

using boardtools::parseCount;
using boardtools::parseMillis;
using boardtools::UsageError;

namespace {

using Kind = Action::Kind;

// One row of the action table. takesValue means the name must be followed by "=VALUE" and, when
// false, must not be. allowedAtAccept means the action still makes sense when there is no request
// to answer.
struct ActionName {
    std::string_view name;
    Kind kind;
    bool takesValue;
    bool allowedAtAccept;
};

// trickle is split with one-byte segments, so it is handled apart.
constexpr ActionName kActions[] = {
    {"delay", Kind::Delay, true, true},     {"answer", Kind::Answer, true, false},
    {"badsum", Kind::BadSum, false, false}, {"lf", Kind::Lf, false, false},
    {"cr", Kind::Cr, false, false},         {"split", Kind::Split, true, false},
    {"extra", Kind::Extra, true, false},    {"raw", Kind::Raw, true, true},
    {"flood", Kind::Flood, true, true},     {"bigline", Kind::BigLine, true, false},
    {"silent", Kind::Silent, false, false}, {"close", Kind::Close, false, true},
    {"reset", Kind::Reset, false, true},
};

// The value is split at the first '@' into a byte count and a pause, so "4@50" gives count 4 and
// gapMs 50.
Action parseSplit(std::string_view value) {
    const auto at = value.find('@');
    if (at == std::string_view::npos) {
        throw UsageError("split needs K@MS (bytes per segment @ ms between them), got '" +
                         std::string(value) + "'");
    }
    Action a;
    a.kind = Kind::Split;
    a.count = parseCount(value.substr(0, at), "split segment size");
    // A zero segment size is refused here, because a Split whose count is 0 would be sent unsplit.
    if (a.count == 0) {
        throw UsageError("split segment size must be at least 1");
    }
    a.gapMs = parseMillis(value.substr(at + 1), "split pause");
    return a;
}

// The name is everything before the first '='. With no '=' the whole text is the name and hasValue
// is false, so "delay" and "delay=" differ: the second has a value, which is empty.
Action parseAction(std::string_view text, bool atAccept) {
    const auto eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    const bool hasValue = eq != std::string_view::npos;
    const std::string_view value = hasValue ? text.substr(eq + 1) : std::string_view();

    if (name == "trickle") {
        if (!hasValue) {
            throw UsageError("trickle needs =MS");
        }
        if (atAccept) {
            throw UsageError("trickle shapes an answer, there is none at accept");
        }
        Action a;
        a.kind = Kind::Split;
        a.count = 1;
        a.gapMs = parseMillis(value, "trickle pause");
        return a;
    }
    for (const auto& known : kActions) {
        if (known.name != name) {
            continue;
        }
        // The match must hold both ways: "badsum=1" is refused just as "delay" without a value is.
        if (known.takesValue != hasValue) {
            throw UsageError(std::string(name) +
                             (known.takesValue ? " needs =VALUE" : " takes no value"));
        }
        if (atAccept && !known.allowedAtAccept) {
            throw UsageError(std::string(name) +
                             " needs an answer, there is none at accept (use delay, raw, flood, "
                             "close or reset)");
        }
        Action a;
        a.kind = known.kind;
        // Value-less kinds such as badsum, lf, cr, silent, close and reset keep only their kind.
        // Delay keeps its milliseconds in count. Split returns the action that parseSplit builds.
        switch (known.kind) {
        case Kind::Delay:
            a.count = parseMillis(value, "delay");
            break;
        case Kind::Answer:
        case Kind::Extra:
        case Kind::Raw:
            a.text = unescapeText(value);
            break;
        case Kind::Split:
            return parseSplit(value);
        case Kind::Flood:
            a.count = parseSize(value, "flood size");
            break;
        case Kind::BigLine:
            a.count = parseSize(value, "bigline size");
            break;
        default:
            break;
        }
        return a;
    }
    // Reached only when no table row has this name.
    throw UsageError("unknown fault action '" + std::string(name) +
                     "' (delay answer badsum lf cr split trickle extra raw flood bigline silent "
                     "close reset)");
}

} // namespace

// Only the first colon splits the text, so an action value may itself contain colons:
// "3:answer=a:b" answers "a:b".
Fault parseFault(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw UsageError("fault needs WHEN:ACTION, got '" + std::string(text) + "'");
    }
    const std::string_view when = text.substr(0, colon);
    Fault f;
    if (when == "accept") {
        f.when = kAtAccept;
    } else {
        f.when = parseCount(when, "fault request index");
        // Index 0 is refused. The session counts a request before looking up its faults, so the
        // first line is 1.
        if (f.when == 0) {
            throw UsageError("fault request index counts from 1");
        }
    }
    f.action = parseAction(text.substr(colon + 1), f.when == kAtAccept);
    return f;
}

// Scans every fault, so several faults with the same WHEN are all returned, in the order they were
// added.
std::vector<Action> FaultPlan::at(std::uint64_t when) const {
    std::vector<Action> actions;
    for (const auto& f : faults_) {
        if (f.when == when) {
            actions.push_back(f.action);
        }
    }
    return actions;
}

} // namespace boardsim
