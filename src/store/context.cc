#include "store/context.h"

#include <fstream>
#include <sstream>

#include "json/value.h"
#include "store/store.h"

namespace vesk::store {
namespace {

std::string text(const json::Value& object, std::string_view name) {
  const json::Value* v = json::FieldFold(object, name);
  return v != nullptr && v->IsString() ? v->text.str() : std::string();
}

}  // namespace

std::string contextPath(std::string_view dir) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "context.json";
}

std::map<std::string, Context> readContexts(std::string_view dir) {
  std::map<std::string, Context> table;
  std::ifstream in(contextPath(dir), std::ios::binary);
  if (!in) return table;
  std::ostringstream content;
  content << in.rdbuf();
  auto doc = json::Parse(content.str());
  if (!doc) return table;
  const json::Value* hosts = json::FieldFold(*doc, "hosts");
  if (hosts == nullptr || !hosts->IsObject()) return table;
  for (const json::Member& m : hosts->members) {
    if (!m.value.IsObject()) continue;
    Context c{text(m.value, "org"), text(m.value, "app")};
    if (c.Org.empty() && c.App.empty()) {
      table.erase(m.key.str());
    } else {
      table[m.key.str()] = std::move(c);
    }
  }
  return table;
}

Context LoadContext(std::string_view dir, std::string_view host) {
  auto table = readContexts(dir);
  auto it = table.find(std::string(host));
  return it == table.end() ? Context() : it->second;
}

Status SaveContext(std::string_view dir, std::string_view host, const std::function<void(Context&)>& update) {
  auto table = readContexts(dir);
  const std::string key(host);
  Context c = table[key];
  update(c);
  if (c.Org.empty() && c.App.empty()) {
    table.erase(key);
  } else {
    table[key] = std::move(c);
  }
  VESK_RETURN_IF_ERROR(MakeDirs(std::string(dir)));
  json::Value hosts = json::Value::Object();
  for (const auto& [address, entry] : table) {
    hosts.Append(address, json::ObjectBuilder().AddIfNotEmpty("org", entry.Org).AddIfNotEmpty("app", entry.App).Build());
  }
  return WriteFile(contextPath(dir), json::Encode(json::ObjectBuilder().Add("hosts", std::move(hosts)).Build()));
}

}  // namespace vesk::store
