// The names of the atomic writer's temporary files, the same on every
// system: a form that a file of anybody else's is unlikely to have, since
// files of that form are removed once abandoned.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::os {

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempDigits = 16;
// The longest name of a directory entry, in bytes, on the file systems vesk
// writes to (255 on Linux's and on NTFS, where it counts UTF-16 units).
constexpr size_t kMaxNameBytes = 255;

// kTempMark and kTempDigits random hex digits, to go after "." and the
// target's name. Each thread draws from an engine of its own.
std::string randomSuffix();
// Whether a directory entry has the form of a temporary file.
bool isTempName(std::string_view name);

}  // namespace vesk::os
