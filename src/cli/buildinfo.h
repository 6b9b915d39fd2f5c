// What this binary is: the version, commit and date fixed by the build, and
// the toolchain and target it was built with.
#pragma once
#include <string_view>

namespace vesk::cli {

std::string_view BuildVersion();
std::string_view BuildCommit();
std::string_view BuildDate();
// "gcc" or "clang", and its version text.
std::string_view ToolchainName();
std::string_view ToolchainVersion();
// Go's names of the target: "linux", "amd64"/"arm64".
std::string_view TargetOS();
std::string_view TargetArch();

}  // namespace vesk::cli
