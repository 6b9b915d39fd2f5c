/*
 * Stores sign-in tokens per host in one JSON file. Get reads and decodes the file without the
 * lock; Update takes the lock, reads afresh, hands the host's entry to the caller's change and
 * writes the whole table back. Both go through read, where a missing file is an empty table but
 * one that does not decode is an error, so Update stops before it could replace such a file.
 */
#include "base/format.h"
#include "json/value.h"
#include "os/files.h"
#include "store/lock.h"
#include "store/store.h"

namespace vesk::store {
namespace {

using Table = std::map<std::string, Credential>;

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> readWhole(const std::string& path) {
  // A missing file arrives as a success without a value, so only a real read failure takes the
  // early return here.
  VESK_ASSIGN_OR_RETURN(auto bytes, os::ReadBytes(path));
  if (!bytes) return std::optional<std::string>();
  return std::optional<std::string>(std::string(bytes->data));
}

// The decoder's messages name members and kinds, never values: the values
// are tokens.
Error mismatch(std::string_view where, std::string_view want, json::Kind got) {
  return Error::New(Format("cannot decode {} into {} ({} expected)", json::KindName(got), where, want));
}

// An absent or null member leaves out as it was, which for a new Credential means its default.
// Another kind is an error, and the message puts a star where the host would be.
Status decodeText(const json::Value& object, std::string_view name, std::string& out) {
  const json::Value* v = json::FieldFold(object, name);
  if (v == nullptr || v->IsNull()) return Ok();
  if (!v->IsString()) return mismatch(Format("hosts.*.{}", name), "string", v->kind);
  out = v->text;
  return Ok();
}

Result<Credential> decodeCredential(const json::Value& v) {
  if (!v.IsObject()) return mismatch("hosts.*", "object", v.kind);
  Credential c;
  VESK_RETURN_IF_ERROR(decodeText(v, "client_id", c.ClientID));
  VESK_RETURN_IF_ERROR(decodeText(v, "access_token", c.AccessToken));
  VESK_RETURN_IF_ERROR(decodeText(v, "refresh_token", c.RefreshToken));
  std::string expires;
  VESK_RETURN_IF_ERROR(decodeText(v, "expires_at", expires));
  // decodeText gives the same empty text for an absent, a null and an empty member. Looking again
  // at the kind keeps the default time for the first two and still sends an empty string to the
  // parser.
  if (const json::Value* e = json::FieldFold(v, "expires_at"); e != nullptr && e->IsString()) {
    VESK_ASSIGN_OR_RETURN(c.ExpiresAt, ParseRFC3339(expires));
  }
  VESK_RETURN_IF_ERROR(decodeText(v, "scope", c.Scope));
  VESK_RETURN_IF_ERROR(decodeText(v, "token_endpoint", c.TokenEndpoint));
  VESK_RETURN_IF_ERROR(decodeText(v, "revocation_endpoint", c.RevocationEndpoint));
  VESK_RETURN_IF_ERROR(decodeText(v, "email", c.Email));
  return c;
}

// One bad entry fails the whole decode. Skipping it instead would let the next Update write the
// table back without that host's tokens.
Result<Table> decodeTable(std::string_view content) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, json::Parse(content));
  Table table;
  if (doc.IsNull()) return table;
  if (!doc.IsObject()) return mismatch("the credentials", "object", doc.kind);
  const json::Value* hosts = json::FieldFold(doc, "hosts");
  if (hosts == nullptr || hosts->IsNull()) return table;
  if (!hosts->IsObject()) return mismatch("hosts", "object", hosts->kind);
  for (const json::Member& m : hosts->members) {
    // A null entry stores nothing: it is no sign-in.
    if (m.value.IsNull()) {
      table.erase(m.key.str());
      continue;
    }
    VESK_ASSIGN_OR_RETURN(table[m.key.str()], decodeCredential(m.value));
  }
  return table;
}

// The map's order makes the output stable whatever the order of sign-ins. Scope, revocation
// endpoint and email are left out when empty; the other members are written even then, so an empty
// refresh token appears as "".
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
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> content, readWhole(path_));
  if (!content) return Table();
  auto table = decodeTable(*content);
  if (!table) {
    // The text names the path and the remedy, while the decoder's error stays attached as the
    // cause.
    return Error::Wrap(
        Format("{} is not valid JSON; remove it and run vesk login: {}", path_, table.error().Text()),
        table.error());
  }
  return std::move(*table);
}

// Failure and absence are kept apart: an error means the file could not be read or decoded, a
// success without a value means the host has no entry.
Result<std::optional<Credential>> Credentials::Get(std::string_view host) const {
  VESK_ASSIGN_OR_RETURN(Table table, read());
  auto it = table.find(std::string(host));
  if (it == table.end()) return std::optional<Credential>();
  return std::optional<Credential>(it->second);
}

Result<std::optional<Credential>> Credentials::Update(const vesk::Context& ctx, std::string_view host,
                                                      const Change& change) const {
  // The lock file sits beside the credentials, so their directory must exist before locking.
  // "conf/vesk/credentials.json" creates "conf/vesk"; a bare name or a file directly under "/" has
  // no parent to create.
  if (size_t slash = path_.rfind('/'); slash != std::string::npos && slash > 0) {
    VESK_RETURN_IF_ERROR(MakeDirs(path_.substr(0, slash)));
  }
  VESK_ASSIGN_OR_RETURN(Lock held, lock(ctx, path_ + ".lock", settings_));
  // Read again under the lock: another process may have just refreshed.
  VESK_ASSIGN_OR_RETURN(Table table, read());
  const std::string key(host);
  std::optional<Credential> current;
  if (auto it = table.find(key); it != table.end()) current = it->second;
  // change runs with the lock held, so other writers wait for as long as it takes. If it fails,
  // the return comes before the write and the file keeps its contents.
  VESK_ASSIGN_OR_RETURN(std::optional<Credential> next, change(std::move(current)));
  if (next) {
    table[key] = *next;
  } else {
    table.erase(key);
  }
  // The file is written even when nothing was there to remove. held is still in scope, so the
  // write happens under the lock.
  VESK_RETURN_IF_ERROR(WriteFile(path_, encodeTable(table)));
  return next;
}

}  // namespace vesk::store
