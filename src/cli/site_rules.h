// The rules of static sites that need neither the App nor the platform:
// which files of a directory are published and how, the limits of a site
// and its index page.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::cli {

inline constexpr int kMaxSiteFiles = 5000;
inline constexpr uint64_t kMaxSiteFile = uint64_t(25) << 20;
inline constexpr uint64_t kMaxSiteTotal = uint64_t(50) << 20;

// Path to content: the text files of a site, or its other files in base64.
using siteFiles = std::map<std::string, std::string>;

// "%.1f MiB" of a byte count.
std::string mebibytes(uint64_t bytes);

// Whether the file goes as text: a known text extension and valid UTF-8.
bool isSiteText(std::string_view path, std::string_view content);

// Whether target lies inside dir (dir itself included); both absolute.
bool within(std::string_view dir, std::string_view target);

// Whether the site has an index page: "index.html" at the top, or exactly
// one top-level page ending in ".html" in any case.
bool hasSiteIndex(const siteFiles& text, const siteFiles& base64);

// What the walk does with one entry under the site root.
enum class siteEntry { Skip, SkipDir, Enter, File };
// isDir: the entry itself (not a link's target) is a directory.
siteEntry siteEntryRule(std::string_view name, bool isDir);

// Counts a site's files against its limits, in the order they are
// checked: the number of files, the size of one, the total. `dir` is the
// directory as the user typed it, for the messages.
class siteLimits {
 public:
  explicit siteLimits(std::string dir) : dir_(std::move(dir)) {}
  Status Add(std::string_view path, uint64_t size);
  int Files() const { return files_; }
  uint64_t Total() const { return total_; }

 private:
  std::string dir_;
  int files_ = 0;
  uint64_t total_ = 0;
};

}  // namespace vesk::cli
