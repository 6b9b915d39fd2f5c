/*
 * Decides how a local directory becomes a static site: which entries a walk enters, skips or
 * publishes, which files go as text, whether an index page exists and when a limit is passed.
 * Apart from the counters in siteLimits the functions keep no state and read no disk, so the
 * caller supplies names, contents and sizes. A broken limit comes back as a usageError.
 */
#include "cli/site_rules.h"

#include <algorithm>
#include <array>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"

namespace vesk::cli {

namespace {

constexpr std::array<std::string_view, 20> kTextExtensions = {
    "html", "htm", "css", "js", "mjs", "cjs", "json", "map", "jsonld", "webmanifest",
    "xml", "rss", "atom", "txt", "md", "csv", "ics", "yaml", "yml", "svg"};

Error usage(std::string message) { return Error::Of(usageError{std::move(message)}); }

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string mebibytes(uint64_t bytes) { return Format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0); }

bool isSiteText(std::string_view path, std::string_view content) {
  std::string_view name = baseName(path);
  size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".htaccess" and "a/.md" do not count
  // as text.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = ToLowerASCII(name.substr(dot + 1));
  if (std::find(kTextExtensions.begin(), kTextExtensions.end(), ext) == kTextExtensions.end()) return false;
  return ValidUTF8(content);
}

bool within(std::string_view dir, std::string_view target) {
  std::string root = CleanRootedPath(dir);
  std::string t = CleanRootedPath(target);
  if (t == root || root == "/") return true;
  // The character after the root must be a slash: "/sites/a" begins with "/site" but has an 's'
  // there, so it is outside.
  return t.size() > root.size() && HasPrefix(t, root) && t[root.size()] == '/';
}

bool hasSiteIndex(const siteFiles& text, const siteFiles& base64) {
  if (text.contains("index.html") || base64.contains("index.html")) return true;
  int pages = 0;
  for (const siteFiles* files : {&text, &base64}) {
    for (const auto& [path, content] : *files) {
      // A path without a slash lies at the top, so "docs/a.html" adds no page.
      if (path.find('/') == std::string::npos && HasSuffix(ToLowerASCII(path), ".html")) pages++;
    }
  }
  return pages == 1;
}

siteEntry siteEntryRule(std::string_view name, bool isDir) {
  if (isDir) return HasPrefix(name, ".") && name != ".well-known" ? siteEntry::SkipDir : siteEntry::Enter;
  if (name == ".DS_Store" || name == "Thumbs.db") return siteEntry::Skip;
  return siteEntry::File;
}

// The file count moves before its check, so a refused file stays counted.
Status siteLimits::Add(std::string_view path, uint64_t size) {
  if (++files_ > kMaxSiteFiles) {
    return usage(Format("{} holds more than {} files, the most a site may have", dir_, kMaxSiteFiles));
  }
  if (size > kMaxSiteFile) {
    return usage(Format("{} is {}; a file can be at most {}", path, mebibytes(size), mebibytes(kMaxSiteFile)));
  }
  total_ += size;
  if (total_ > kMaxSiteTotal) {
    return usage(Format("the files in {} add up to more than {}, the most a site may have", dir_,
                        mebibytes(kMaxSiteTotal)));
  }
  return Ok();
}

}  // namespace vesk::cli
