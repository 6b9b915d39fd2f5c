/*
 * Translates between platform names and what a user types or reads. Property names become flag
 * names that stay clear of the options every command has, descriptions shrink to one line, and
 * repository addresses are reduced to a common form. References are resolved in two steps: pick()
 * looks for a single matching item and gathers the known names, and resolveReference() turns that
 * into an id or a usage error. The functions share no state and work only on their arguments and
 * the constant option tables.
 */
#include "cli/names.h"

#include <algorithm>
#include <array>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/options.h"

namespace vesk::cli {

bool isReservedFlag(std::string_view name) {
  // A property's flag must not shadow an option that every command has.
  if (name == "help" || name == kInputOption.name) return true;
  // Asking the option table means that a new global option is reserved as soon as it is listed
  // there.
  for (const auto& o : kGlobalOptions) {
    if (o.name == name) return true;
  }
  return false;
}

std::string flagName(std::string_view property) {
  // Returned before the reserved check, so app_id never gets the arg- prefix.
  if (property == "app_id") return "app";
  std::string name(property);
  // The length test keeps "_id" alone from becoming an empty name; it ends as "-id".
  if (name.size() > 3 && HasSuffix(name, "_id")) name.resize(name.size() - 3);
  std::replace(name.begin(), name.end(), '_', '-');
  // Checked last, on the finished name: json_id is harmless as it stands but shortens to json, and
  // so becomes arg-json.
  if (isReservedFlag(name)) name = "arg-" + name;
  return name;
}

std::string firstSentence(std::string_view description) {
  // Runs for every tool at every start, so it looks only as far as the
  // first sentence and counts code points by their lead bytes.
  std::string_view trimmed = TrimSpace(description);
  size_t stop = std::string_view::npos;
  // Stops one short of the end because a period counts only with white space after it. That leaves
  // "1.2" whole; a period at the very end is dropped further down.
  for (size_t i = 0; i + 1 < trimmed.size(); i++) {
    if (trimmed[i] == '.') {
      char next = trimmed[i + 1];
      // A line break becomes a space, so ".\n" also ends the sentence.
      if (next == ' ' || next == '\n' || next == '\r') {
        stop = i + 1;
        break;
      }
    }
  }
  std::string_view sentence = stop == std::string_view::npos ? trimmed : trimmed.substr(0, stop);
  std::string s;
  s.reserve(sentence.size());
  for (size_t i = 0; i < sentence.size(); i++) {
    char c = sentence[i];
    if (c == '\r') {
      // A "\r\n" pair becomes one space, not two.
      if (i + 1 < sentence.size() && sentence[i + 1] == '\n') i++;
      s += ' ';
    } else {
      s += c == '\n' ? ' ' : c;
    }
  }
  // Line breaks turned into spaces may have left white space at either end.
  s = std::string(TrimSpace(s));
  // cut is the byte offset of the 98th code point, so the text before it holds 97, and the three
  // dots bring a shortened line to 100. Since only lead bytes set it, the cut never falls inside a
  // character.
  size_t points = 0, cut = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (points == 97) cut = i;
    points++;
  }
  // The count still includes a closing period: 99 characters and a period stay, 100 and a period
  // are cut.
  if (points > 100) return s.substr(0, cut) + "...";
  if (HasSuffix(s, ".")) s.pop_back();
  return s;
}

bool isUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string normalizeRepo(std::string_view address) {
  // Lowering first lets the suffix and scheme tests below match any case, and makes owner and
  // repository compare without case.
  std::string s = ToLower(TrimSpace(address));
  // The slash has to go before ".git" is looked for, or "repo.git/" would keep its suffix.
  if (HasSuffix(s, "/")) s.pop_back();
  if (HasSuffix(s, ".git")) s.resize(s.size() - 4);
  for (std::string_view prefix : {"https://", "http://", "ssh://", "git://"}) {
    if (HasPrefix(s, prefix)) s.erase(0, prefix.size());
  }
  // Drops the user, as in "git@host", once the scheme is gone.
  if (size_t at = s.find('@'); at != std::string::npos) s.erase(0, at + 1);
  if (size_t colon = s.find(':'); colon != std::string::npos) {
    size_t slash = s.find('/');
    // Only a colon before the first slash separates the host: "host:owner/repo" becomes
    // "host/owner/repo". A port is treated the same way and stays as a part of the path.
    if (slash == std::string::npos || slash > colon) s[colon] = '/';
  }
  return s;
}

std::string itemText(const json::Value& item, std::string_view member) {
  const json::Value* v = item.Field(member);
  return v != nullptr && v->IsString() ? v->text.str() : "";
}

Pick pick(const std::vector<json::Value>& items, std::string_view reference) {
  // Holds pointers into items, so the match is good only while the caller's vector lives
  // unchanged. Each looser round runs only when the one before found nothing; two equal names
  // therefore end the search without a match.
  std::vector<const json::Value*> found;
  for (const auto& item : items) {
    if (itemText(item, "slug") == reference) found.push_back(&item);
  }
  if (found.empty()) {
    for (const auto& item : items) {
      if (itemText(item, "name") == reference) found.push_back(&item);
    }
  }
  if (found.empty()) {
    std::string folded = ToLower(reference);
    for (const auto& item : items) {
      // One condition for both members, so an item whose slug and name both fit is counted once
      // and stays a single match.
      if (ToLower(itemText(item, "slug")) == folded || ToLower(itemText(item, "name")) == folded) {
        found.push_back(&item);
      }
    }
  }
  Pick p;
  for (const auto& item : items) {
    std::string name = itemText(item, "slug");
    if (name.empty()) name = itemText(item, "name");
    if (!name.empty()) p.known.push_back(std::move(name));
  }
  // Sorted by bytes, which puts capitals before small letters.
  std::sort(p.known.begin(), p.known.end());
  if (found.size() == 1) p.match = found[0];
  return p;
}

namespace {
constexpr size_t kKnownShown = 10;
}  // namespace

Result<std::string> resolveReference(std::string_view kind, std::string_view reference, std::string_view where,
                                     const std::vector<json::Value>& items) {
  Pick p = pick(items, reference);
  if (p.match != nullptr) return itemText(*p.match, "id");
  std::string known;
  if (p.known.empty()) {
    // With no names to offer, the hint is the command that lists them: kind "track" gives "vesk
    // tracks list".
    known = Format("vesk {}s list", kind);
  } else if (p.known.size() <= kKnownShown) {
    known = "known: " + Join(p.known, ", ");
  } else {
    // A long list helps nobody find the name it means, and one mistyped
    // name must not flood the terminal.
    std::vector<std::string> first(p.known.begin(), p.known.begin() + kKnownShown);
    known = Format("known: {} and {} more", Join(first, ", "), p.known.size() - kKnownShown);
  }
  // A reference that fits several items gets this same message as one that fits none, since pick()
  // leaves match null for both.
  return Error::Of(usageError{Format("no {} {} {} ({})", kind, Quote(reference), where, known)});
}

}  // namespace vesk::cli
