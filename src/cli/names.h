// How platform names meet the command line: property names become flag
// names, descriptions become summary lines, repository addresses compare
// in one form, and references (slugs, names) are matched against list items.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace vesk::cli {

// The flag of an input property: app_id is "app"; a trailing "_id" goes and
// "_" becomes "-"; a reserved name gets the prefix "arg-".
std::string flagName(std::string_view property);
bool isReservedFlag(std::string_view name);
// The summary line of a tool description.
std::string firstSentence(std::string_view description);
// An id exactly: a UUID in either case, nothing around it.
bool isUUID(std::string_view s);
// Reduces a repository address so that its https, ssh, git and scp-like
// forms compare equal ("host/owner/repo").
std::string normalizeRepo(std::string_view address);

// A member of a list item, when it is a string; else empty.
std::string itemText(const json::Value& item, std::string_view member);

struct Pick {
  const json::Value* match = nullptr;  // the one matching item
  std::vector<std::string> known;      // slugs (or names), sorted
};
// Matches a reference against items: exact slug, else exact name, else
// either ignoring case; exactly one candidate is a match.
Pick pick(const std::vector<json::Value>& items, std::string_view reference);
// The id of the item that reference names, or the usage error that lists
// the names known `where`.
Result<std::string> resolveReference(std::string_view kind, std::string_view reference, std::string_view where,
                                     const std::vector<json::Value>& items);

}  // namespace vesk::cli
