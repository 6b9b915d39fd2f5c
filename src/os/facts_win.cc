/*
 * Holds the system facts for Windows as compile-time constants, with the lists in static arrays
 * that the table's spans point into.
 */
#include "os/facts.h"

namespace vesk::os {
namespace {

constexpr std::string_view kConfigBases[] = {"%AppData%"};
constexpr std::string_view kCacheBases[] = {"%LocalAppData%"};
// No home entry: UserConfigDir and UserCacheDir each read one variable and fail without it, so
// either directory can be missing alone.
constexpr DirectoryVariable kDirectoryVariables[] = {
    {"AppData", DirectoryVariable::Role::config, ", the user's roaming application data"},
    {"LocalAppData", DirectoryVariable::Role::cache, ", the user's local application data"},
};
// The program's name goes without ".exe": SystemProgram adds that and the system directory in
// front, and the address becomes the third word.
constexpr std::string_view kOpener[] = {"rundll32", "url.dll,FileProtocolHandler"};

constexpr SystemFacts kFacts = {
    .name = "windows",
    .pathSeparator = "\\",
    .listSeparator = ';',
    .listSeparatorName = "Semicolon",
    .executableSuffix = ".exe",
    .variablePrefix = "%",
    .variableSuffix = "%",
    .configBases = kConfigBases,
    .cacheBases = kCacheBases,
    .cacheBaseMayBeMissing = true,
    .directoryVariables = kDirectoryVariables,
    .privateFiles = "Files are readable by their owner only",
    .opener = kOpener,
    // Found in the system's own directory, as CreateProcessW looks there first.
    .openerOnPath = false,
    .trustStore = "the Windows certificate store (its Root and Intermediate Certification Authorities)",
    .trustDirectory = "",
};

}  // namespace

const SystemFacts& Facts() { return kFacts; }

}  // namespace vesk::os
