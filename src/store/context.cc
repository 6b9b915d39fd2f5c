#include "store/context.h"

#include "json/decode.h"
#include "json/value.h"
#include "store/lock.h"
#include "store/store.h"

namespace vesk::store {

// The slash is added only when missing, so "/a" and "/a/" both give "/a/context.json"; an empty
// dir gives plain "context.json", relative to the working directory.
std::string contextPath(std::string_view dir) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "context.json";
}

std::map<std::string, Context> readContexts(std::string_view dir) {
  std::map<std::string, Context> table;
  // Not there, not a regular file or far too large: no context either way.
  auto content = ReadStateFile(contextPath(dir), kStateFileLimit);
  if (!content || !content->has_value()) return table;
  // What fails to decode is simply absent: an entry that is not an object,
  // a member that is not a string. Text that is not JSON at all gives none.
  const json::Field fields[] = {
      {"hosts", json::Field::Read([&](json::Decoder& d) {
         d.Map("hosts", [&](const std::string& host) {
           Context c;
           const json::Field entry[] = {{"org", &c.Org}, {"app", &c.App}};
           if (d.Null() || !d.Record("context", entry)) return;
           if (c.Org.empty() && c.App.empty()) {
             table.erase(host);
           } else {
             table[host] = std::move(c);
           }
         });
       })},
  };
  if (auto st = json::Decode(**content, "contexts", fields); !st && st.error().As<json::DecodeError>() == nullptr) {
    table.clear();
  }
  return table;
}

Context LoadContext(std::string_view dir, std::string_view host) {
  auto table = readContexts(dir);
  auto it = table.find(std::string(host));
  return it == table.end() ? Context() : it->second;
}

Status SaveContext(const vesk::Context& ctx, std::string_view dir, std::string_view host,
                   const std::function<void(Context&)>& update) {
  // The directory comes first because the lock file lives in it.
  VESK_RETURN_IF_ERROR(MakeDirs(std::string(dir)));
  // Read and written under the lock: runs that change different addresses
  // at once would otherwise each write back a table without the others.
  VESK_ASSIGN_OR_RETURN(Lock held, lock(ctx, contextPath(dir) + ".lock", LockSettings{}));
  auto table = readContexts(dir);
  const std::string key(host);
  // Indexing adds an empty entry for a new address, so update starts from an empty Context; the
  // branch below takes the entry out again if nothing was set.
  Context c = table[key];
  update(c);
  if (c.Org.empty() && c.App.empty()) {
    table.erase(key);
  } else {
    table[key] = std::move(c);
  }
  json::Value hosts = json::Value::Object();
  for (const auto& [address, entry] : table) {
    hosts.Append(address, json::ObjectBuilder().AddIfNotEmpty("org", entry.Org).AddIfNotEmpty("app", entry.App).Build());
  }
  return WriteFile(contextPath(dir), json::Encode(json::ObjectBuilder().Add("hosts", std::move(hosts)).Build()));
}

}  // namespace vesk::store
