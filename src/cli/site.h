// Static sites: --dir of the publishing tool packs a local directory into
// its input and reports the outcome readably, --out of the file tool
// writes the fetched file, and `vesk static download` saves one version
// of a site as a zip. The rules that need no App are in site_rules.h.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "cli/site_rules.h"
#include "cli/tool_run.h"

namespace vesk::catalog {
struct Tool;
}
namespace vesk::cmdline {
class Command;
}
namespace vesk::net {
struct Response;
}

namespace vesk::cli {

class App;

// The extensions of set_static_files (--dir, and the report of the
// outcome) and get_static_file (--out), with their example lines.
toolExtension publishExtension(App& app, cmdline::Command& cmd);
toolExtension fetchedFileExtension(App& app, cmdline::Command& cmd);

// The path itself when the App has no working directory of its own or the
// path is absolute, else the path inside that directory.
std::string pathIn(const App& app, const std::string& path);

struct packedSite {
  siteFiles text;
  siteFiles base64;
  uint64_t bytes = 0;  // of the files as they are on disk
};
// Packs the site directory `typed` (as the user gave it; found at `path`);
// every failure is a usage error. progress, when set, hears of each file.
Result<packedSite> packSite(const std::string& typed, const std::string& path,
                            const std::function<void(int files, uint64_t bytes)>& progress = nullptr);

// Reports the outcome of set_static_files (tool: its catalog entry, for the
// machine forms); a failed version is an error.
Status printPublished(App& app, const catalog::Tool* tool, std::string_view body);

// `vesk static download`.
std::unique_ptr<cmdline::Command> staticDownloadCommand(App& app);

// GET of a path (with its query) on the platform with the run's token,
// repeated once after a refresh when the answer is 401. A 200 body goes
// to onBody piece by piece; any other answer comes back with the first
// MiB of its body. An error of onBody is returned unchanged.
Result<net::Response> fetch(App& app, const Context& ctx, const std::string& pathAndQuery,
                            const std::function<Status(const net::Response& head, std::string_view piece)>& onBody);

}  // namespace vesk::cli
