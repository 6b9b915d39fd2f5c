// Durations in Go's notation ("90s", "1h30m", "1.5h", "300ms"), the form
// that users of Go command-line programs type and read.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::cmdline {

using Duration = std::chrono::nanoseconds;

// A sequence of decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h), with an optional sign; "0" alone is zero.
Result<Duration> ParseDuration(std::string_view s);

// The shortest form that ParseDuration reads back: "1h30m0s", "5m0s",
// "1.5s", "300ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace vesk::cmdline
