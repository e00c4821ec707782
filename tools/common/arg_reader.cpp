/*
 * Walks the argument list one option at a time and splits "--name=value" into a name and an inline
 * value. value() uses either that inline part or the following argument, and moves the cursor onto
 * the argument it took.
 */
#include "arg_reader.hpp"

#include "errors.hpp"

namespace boardtools {

// The first call stays on index 0. Each later call steps one past the current argument, which
// value() may already have moved onto.
bool ArgReader::next() {
    if (started_) {
        ++i_;
    }
    started_ = true;
    if (i_ >= args_.size()) {
        return false;
    }
    const std::string& arg = args_[i_];
    const auto eq = arg.find('=');
    // Only arguments starting with "--" are split at '=', so "-x=1" stays one name.
    hasInline_ = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    name_ = hasInline_ ? arg.substr(0, eq) : arg;
    inline_ = hasInline_ ? arg.substr(eq + 1) : std::string();
    return true;
}

std::string ArgReader::value() {
    if (hasInline_) {
        return inline_;
    }
    if (i_ + 1 >= args_.size()) {
        throw UsageError(name_ + " needs a value");
    }
    return args_[++i_];
}

std::string ArgReader::value(std::string_view wanted) {
    std::string v = value();
    if (v.empty()) {
        throw UsageError(name_ + " needs " + std::string(wanted));
    }
    return v;
}

void ArgReader::noValue() const {
    if (hasInline_) {
        throw UsageError(name_ + " takes no value");
    }
}

bool ArgReader::help() const {
    if (name_ != "--help" && name_ != "-h") {
        return false;
    }
    noValue();
    return true;
}

} // namespace boardtools
