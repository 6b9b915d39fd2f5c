// The current organisation and app, remembered per platform address in
// context.json. Changed under the lock file context.json.lock, as the
// credentials are: runs saving at once for different addresses each keep
// their entry.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace vesk::store {

struct Context {
  std::string Org;  // as the user gave it, normally a slug
  std::string App;  // a slug, name or id
  bool operator==(const Context&) const = default;
};

// dir/context.json.
std::string contextPath(std::string_view dir);

// Every address's context. A missing, unreadable or damaged file counts as
// empty; what fails to decode is simply absent.
std::map<std::string, Context> readContexts(std::string_view dir);

// The address's context, empty when none is stored.
Context LoadContext(std::string_view dir, std::string_view host);

// Lets update change the address's context and stores the result; a context
// left with neither an organisation nor an app removes the address's entry.
// Creates dir (0700) when missing. ctx bounds the wait for the lock.
Status SaveContext(const vesk::Context& ctx, std::string_view dir, std::string_view host,
                   const std::function<void(Context&)>& update);

}  // namespace vesk::store
