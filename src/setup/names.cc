#include "setup/names.h"

#include "base/strings.h"

namespace vesk::setup {
namespace {

constexpr size_t kSlugMax = 20;

void cut(std::string& s, size_t max) {
  if (s.size() > max) s.resize(max);
  while (!s.empty() && s.back() == '-') s.pop_back();
}

}  // namespace

std::string slugify(std::string_view text) {
  std::string lower = ToLower(text);
  std::string slug;
  bool dash = false;
  for (size_t i = 0; i < lower.size();) {
    unsigned char c = static_cast<unsigned char>(lower[i]);
    // One character, however many bytes it takes; invalid bytes count one each.
    size_t len = 1;
    if (c >= 0xC0) {
      while (i + len < lower.size() && (static_cast<unsigned char>(lower[i + len]) & 0xC0) == 0x80 && len < 4) len++;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(char(c));
      dash = false;
    } else if (!slug.empty() && !dash) {
      slug.push_back('-');
      dash = true;
    }
    i += len;
  }
  cut(slug, kSlugMax);
  if (slug.empty() || slug[0] < 'a' || slug[0] > 'z') {
    slug = "x" + slug;
    cut(slug, kSlugMax);
  }
  return slug;
}

std::string freeName(std::string_view name, const std::set<std::string>& taken) {
  std::string slug = slugify(name);
  if (!taken.contains(slug)) return std::string(name);
  for (int n = 2; n <= 999; n++) {
    std::string suffix = "-" + std::to_string(n);
    std::string base = slug;
    if (base.size() + suffix.size() > kSlugMax) cut(base, kSlugMax - suffix.size());
    std::string candidate = base + suffix;
    if (!taken.contains(candidate)) return candidate;
  }
  return std::string(name);
}

std::string shellWord(std::string_view word) {
  bool plain = true;
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '/';
    if (!ok) plain = false;
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

}  // namespace vesk::setup
