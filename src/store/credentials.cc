#include <iterator>

#include "base/format.h"
#include "base/strings.h"
#include "json/decode.h"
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

// The file's own messages: they name members and kinds, never values (the
// values are tokens), and a map's entries as "*".
Error mismatch(const json::DecodeError& e) {
  std::string where;
  for (const json::DecodeError::Step& step : e.path) {
    if (!where.empty()) where += '.';
    where += step.how == json::DecodeError::Step::Key ? "*" : step.text;
  }
  if (where.empty()) where = "the credentials";
  return Error::New(Format("cannot decode {} into {} ({} expected)", json::KindName(e.got), where,
                           json::KindName(e.wantKind)));
}

// An entry: a fresh record each time, so that of repeated ones the last
// counts whole.
void decodeCredential(json::Decoder& d, Credential& c) {
  const json::Field fields[] = {
      {"client_id", &c.ClientID},
      {"access_token", &c.AccessToken},
      {"refresh_token", &c.RefreshToken},
      {"expires_at", json::Field::Read([&](json::Decoder& in) {
         std::optional<std::string> text;
         in.Read({"expires_at", &text});
         if (!text) return;
         auto at = ParseRFC3339(*text);
         if (!at) return in.Fail(at.error());
         c.ExpiresAt = *at;
       })},
      {"issued_at", json::Field::Read([&](json::Decoder& in) {
         std::optional<std::string> text;
         in.Read({"issued_at", &text});
         if (!text) return;
         auto at = ParseRFC3339(*text);
         if (!at) return in.Fail(at.error());
         c.IssuedAt = *at;
       })},
      {"scope", &c.Scope},
      {"token_endpoint", &c.TokenEndpoint},
      {"revocation_endpoint", &c.RevocationEndpoint},
      {"email", &c.Email},
  };
  d.Record("credential", fields);
}

Result<Table> decodeTable(std::string_view content) {
  Table table;
  const json::Field fields[] = {
      {"hosts", json::Field::Read([&](json::Decoder& d) {
         d.Map("hosts", [&](const std::string& host) {
           // A null entry stores nothing, and leaves an earlier one as it is.
           if (d.Null()) return;
           Credential c;
           decodeCredential(d, c);
           table[host] = std::move(c);
         });
       }),
       false, json::Kind::Object},
  };
  if (auto st = json::Decode(content, "credentials", fields); !st) {
    if (const auto* e = st.error().As<json::DecodeError>()) return mismatch(*e);
    return st.error();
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
                           .AddIfNotEmpty("issued_at", c.IssuedAt == std::chrono::system_clock::time_point{}
                                                           ? std::string()
                                                           : FormatRFC3339(c.IssuedAt))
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
  // It holds tokens: made readable to others (copied in, or changed by
  // hand), it becomes the owner's alone again.
  KeepPrivate(path_);
  auto table = decodeTable(*content);
  if (!table) {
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
