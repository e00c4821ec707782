// The monitor's trace with its writes switched off on demand, for measuring what they cost.
#pragma once

namespace bench {

// While on, every line is built as usual and the write to standard output is skipped.
void discardTrace(bool on);

} // namespace bench
