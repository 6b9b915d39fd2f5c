/*
 * Tells what this binary is from macros fixed at compile time, apart from the system's name, which
 * comes from the os facts at run time.
 */
#include "cli/buildinfo.h"

#include "cli/buildinfo_generated.h"
#include "os/facts.h"

namespace vesk::cli {

std::string_view BuildVersion() { return VESK_VERSION; }
std::string_view BuildCommit() { return VESK_COMMIT; }
std::string_view BuildDate() { return VESK_DATE; }

// Clang defines __GNUC__ too, so its own macro is tested first; the other way round, a clang build
// would call itself gcc.
std::string_view ToolchainName() {
#if defined(__clang__)
  return "clang";
#elif defined(__GNUC__)
  return "gcc";
#else
  return "c++";
#endif
}

std::string_view ToolchainVersion() {
#if defined(__clang__)
  return __clang_version__;
#elif defined(__GNUC__)
  return __VERSION__;
#else
  return "unknown";
#endif
}

std::string_view TargetOS() { return os::Facts().name; }

std::string_view TargetArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace vesk::cli
