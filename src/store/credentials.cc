#include <iterator>

#include "base/format.h"
#include "base/strings.h"
#include "json/value.h"
#include "os/files.h"
#include "store/lock.h"
#include "store/store.h"

namespace vesk::store {
namespace {

using Table = std::map<std::string, Credential>;

// Room held beyond the old content while a change runs: a rotated sign-in
// may come back with longer tokens than it had.
constexpr size_t kSpare = 4096;

// The decoder's messages name members and kinds, never values: the values
// are tokens.
Error mismatch(std::string_view where, std::string_view want, json::Kind got) {
  return Error::New(Format("cannot decode {} into {} ({} expected)", json::KindName(got), where, want));
}

bool named(std::string_view key, std::string_view name) { return key == name || EqualFold(key, name); }

// Members are applied in their order, as the catalog decoder does: of
// repeated ones the last counts, and a null leaves the field as it is.
Result<Credential> decodeCredential(const json::Value& v) {
  if (!v.IsObject()) return mismatch("hosts.*", "object", v.kind);
  Credential c;
  std::string* const fields[] = {&c.ClientID, &c.AccessToken, &c.RefreshToken, nullptr,
                                 &c.Scope,    &c.TokenEndpoint, &c.RevocationEndpoint, &c.Email};
  static constexpr std::string_view kNames[] = {"client_id", "access_token",   "refresh_token",       "expires_at",
                                                "scope",     "token_endpoint", "revocation_endpoint", "email"};
  for (const json::Member& m : v.members) {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (!named(m.key, kNames[i])) continue;
      if (m.value.IsNull()) break;
      if (!m.value.IsString()) return mismatch(Format("hosts.*.{}", kNames[i]), "string", m.value.kind);
      if (fields[i] != nullptr) {
        *fields[i] = m.value.text;
      } else {
        VESK_ASSIGN_OR_RETURN(c.ExpiresAt, ParseRFC3339(m.value.text));
      }
      break;
    }
  }
  return c;
}

Result<Table> decodeTable(std::string_view content) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, json::Parse(content));
  Table table;
  if (doc.IsNull()) return table;
  if (!doc.IsObject()) return mismatch("the credentials", "object", doc.kind);
  for (const json::Member& hosts : doc.members) {
    if (!named(hosts.key, "hosts") || hosts.value.IsNull()) continue;
    if (!hosts.value.IsObject()) return mismatch("hosts", "object", hosts.value.kind);
    for (const json::Member& m : hosts.value.members) {
      // A null entry stores nothing, and leaves an earlier one as it is.
      if (m.value.IsNull()) continue;
      VESK_ASSIGN_OR_RETURN(table[m.key.str()], decodeCredential(m.value));
    }
  }
  return table;
}

std::string encodeTable(const Table& table) {
  json::Value hosts = json::Value::Object();
  for (const auto& [host, c] : table) {
    hosts.Append(host, json::ObjectBuilder()
                           .Add("client_id", c.ClientID)
                           .Add("access_token", c.AccessToken)
                           .Add("refresh_token", c.RefreshToken)
                           .Add("expires_at", FormatRFC3339(c.ExpiresAt))
                           .AddIfNotEmpty("scope", c.Scope)
                           .Add("token_endpoint", c.TokenEndpoint)
                           .AddIfNotEmpty("revocation_endpoint", c.RevocationEndpoint)
                           .AddIfNotEmpty("email", c.Email)
                           .Build());
  }
  json::Value doc = json::ObjectBuilder().Add("hosts", std::move(hosts)).Build();
  return json::EncodeIndented(doc) + "\n";
}

}  // namespace

Credentials NewCredentials(std::string path, LockSettings settings) { return Credentials(std::move(path), settings); }

Result<std::map<std::string, Credential>> Credentials::read() const {
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> content, ReadStateFile(path_, kStateFileLimit));
  if (!content) return Table();
  auto table = decodeTable(*content);
  if (!table) {
    return Error::Wrap(
        Format("{} is not valid JSON; remove it and run vesk login: {}", path_, table.error().Text()),
        table.error());
  }
  return std::move(*table);
}

Result<std::optional<Credential>> Credentials::Get(std::string_view host) const {
  VESK_ASSIGN_OR_RETURN(Table table, read());
  auto it = table.find(std::string(host));
  if (it == table.end()) return std::optional<Credential>();
  return std::optional<Credential>(it->second);
}

Result<std::optional<Credential>> Credentials::Update(const vesk::Context& ctx, std::string_view host,
                                                      const Change& change) const {
  if (size_t slash = path_.rfind('/'); slash != std::string::npos && slash > 0) {
    VESK_RETURN_IF_ERROR(MakeDirs(path_.substr(0, slash)));
  }
  VESK_ASSIGN_OR_RETURN(Lock held, lock(ctx, path_ + ".lock", settings_));
  // Read again under the lock: another process may have just refreshed.
  VESK_ASSIGN_OR_RETURN(Table table, read());
  // The room the new content needs is taken now, with the old content and
  // some to spare for longer tokens: after change only a rewrite over it
  // and the rename remain.
  VESK_ASSIGN_OR_RETURN(os::AtomicWriter save, NewFileWriter(path_));
  VESK_RETURN_IF_ERROR(save.Write(encodeTable(table) + std::string(kSpare, ' ')));
  const std::string key(host);
  std::optional<Credential> current;
  if (auto it = table.find(key); it != table.end()) current = it->second;
  VESK_ASSIGN_OR_RETURN(std::optional<Credential> next, change(std::move(current)));
  if (next) {
    table[key] = *next;
  } else {
    table.erase(key);
  }
  VESK_RETURN_IF_ERROR(save.Rewrite(encodeTable(table)));
  VESK_RETURN_IF_ERROR(save.Commit());
  return next;
}

}  // namespace vesk::store
