/*
 * Holds the system facts for Linux as compile-time constants and hands them out by reference; the
 * table only has spans over the lists, so those arrays must stay static.
 */
#include "os/facts.h"

namespace vesk::os {
namespace {

// The order is the lookup order of xdgBase in dirs_linux.cc: the variable first, then the
// directory under $HOME.
constexpr std::string_view kConfigBases[] = {"$XDG_CONFIG_HOME", "~/.config"};
constexpr std::string_view kCacheBases[] = {"$XDG_CACHE_HOME", "~/.cache"};
constexpr DirectoryVariable kDirectoryVariables[] = {
    {"XDG_CONFIG_HOME", DirectoryVariable::Role::config, "; only an absolute path counts"},
    {"XDG_CACHE_HOME", DirectoryVariable::Role::cache, "; only an absolute path counts"},
    {"HOME", DirectoryVariable::Role::home, ""},
};
// OpenBrowser copies this list and adds the address, so the command is "xdg-open" and then the
// address.
constexpr std::string_view kOpener[] = {"xdg-open"};

constexpr SystemFacts kFacts = {
    .name = "linux",
    .pathSeparator = "/",
    .listSeparator = ':',
    .listSeparatorName = "Colon",
    .executableSuffix = "",
    .variablePrefix = "$",
    .variableSuffix = "",
    .configBases = kConfigBases,
    .cacheBases = kCacheBases,
    .cacheBaseMayBeMissing = false,
    .directoryVariables = kDirectoryVariables,
    .privateFiles = "Directories are created with mode 0700 and files with mode 0600",
    .opener = kOpener,
    .openerOnPath = true,
    .trustStore = "the system's bundle",
    .trustDirectory = "the system's directory",
};

}  // namespace

const SystemFacts& Facts() { return kFacts; }

}  // namespace vesk::os
