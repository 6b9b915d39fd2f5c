// The client's local state: where its files live, the one way every file of
// its own is written (atomically, owner only), and where the sign-ins are
// kept: a credential store, which the credentials file that several
// processes share under a lock file implements.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "os/files.h"

namespace vesk::store {

// --- directories ---

struct Dirs {
  std::string Config;  // credentials.json and context.json
  std::string Cache;   // the catalog cache
};

// VESK_CONFIG_DIR, else $XDG_CONFIG_HOME/vesk, else $HOME/.config/vesk;
// VESK_CACHE_DIR, else $XDG_CACHE_HOME/vesk, else $HOME/.cache/vesk, else
// Config/cache. Nothing is created or checked.
Result<Dirs> DefaultDirs(const std::function<std::string(std::string_view)>& getenv);

// --- files ---

// A failed system call on a path; the text reads "open /p: permission denied".
using PathError = os::PathError;

// Creates dir and any missing parents with permissions 0700.
Status MakeDirs(const std::string& dir);

// Replaces path with data in one step: a temporary file ".<name>.<random>"
// beside it (0600, flushed to disk) renamed over it. A reader sees the old
// or the new content, never a mix; on failure the old file is intact and no
// temporary file is left. The directory must exist. With written, it gets
// the new file's stamp just after the rename, taken from the file itself:
// the path may already name a file another writer put there since.
Status WriteFile(const std::string& path, std::string_view data, os::FileStamp* written = nullptr);
// The writer behind WriteFile, for a save made ready before its content is
// known: Create, Write a placeholder, later Rewrite and Commit.
Result<os::AtomicWriter> NewFileWriter(const std::string& path);

// The whole of a state file, or none when it does not exist. Only a
// regular file is read, and only up to limit bytes: a link to /dev/zero or
// a FIFO in its place must neither fill the memory nor hang the command.
Result<std::optional<std::string>> ReadStateFile(const std::string& path, size_t limit);
// Takes from a private file (0600) and its directory (0700) what more
// they were given since, where they are this user's.
void KeepPrivate(const std::string& path);
// The limit of the credentials and context files: far above what any
// number of sign-ins needs.
constexpr size_t kStateFileLimit = size_t(4) << 20;

// --- timestamps of the local files ---

// RFC 3339 with up to nine fractional digits (trailing zeros dropped) and the
// local zone's offset at that instant ("Z" for UTC).
std::string FormatRFC3339(std::chrono::system_clock::time_point t);
// Accepts any offset and up to nine fractional digits.
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// --- credentials ---

// One stored sign-in.
struct Credential {
  std::string ClientID;
  std::string AccessToken;
  std::string RefreshToken;
  std::chrono::system_clock::time_point ExpiresAt;
  // When the access token was issued: with ExpiresAt, its lifetime. Left
  // out of the file while unknown (the epoch): the sign-in keeps it only
  // for tokens of a short life.
  std::chrono::system_clock::time_point IssuedAt;
  std::string Scope;               // left out of the file when empty
  std::string TokenEndpoint;
  std::string RevocationEndpoint;  // left out of the file when empty
  std::string Email;               // left out of the file when empty

  bool operator==(const Credential&) const = default;
};

// The waits of the credentials lock; tests shorten them.
struct LockSettings {
  std::chrono::milliseconds wait{15000};       // give up after this long
  std::chrono::milliseconds retry{50};         // look again this often
  std::chrono::milliseconds stale{30000};      // a lock file older than this was left behind
  std::chrono::milliseconds heartbeat{5000};   // the holder renews its lock file this often
};

// Where the sign-ins are kept, one per platform address: the credentials
// file, or another keeper (a keyring) behind the same calls. Nothing is
// cached: every call reads what is kept.
class CredentialStore {
 public:
  // Receives the host's entry (or none) and returns what to store, none to
  // remove the entry, or an error to leave everything as it was.
  using Change = std::function<Result<std::optional<Credential>>(std::optional<Credential>)>;

  virtual ~CredentialStore() = default;

  // The host's entry, or none when it has none or nothing is kept yet.
  virtual Result<std::optional<Credential>> Get(std::string_view host) const = 0;

  // Read-modify-write of the host's entry, exclusive between processes;
  // returns what change returned. ctx bounds the wait for the other
  // processes. The store must be able to keep the result before change
  // runs, and change does not run when it cannot: a change may spend what
  // cannot be had again (a refresh rotates the refresh token).
  virtual Result<std::optional<Credential>> Update(const vesk::Context& ctx, std::string_view host,
                                                   const Change& change) const = 0;

  // Where the sign-ins are kept, as the help and whoami print it: the
  // credentials file's path.
  virtual std::string Location() const = 0;
};

// The credentials file, credentials.json.
class Credentials final : public CredentialStore {
 public:
  Credentials() = default;  // a handle on no file, until assigned from NewCredentials

  const std::string& Path() const { return path_; }
  std::string Location() const override { return path_; }

  // Reads without the lock: the file is only ever replaced whole.
  Result<std::optional<Credential>> Get(std::string_view host) const override;

  // Under the lock file. The file is written whenever change succeeds,
  // also when it returned its input unchanged. Its temporary file is made
  // and filled before change runs, so that a save lacking room or rights
  // fails while nothing is lost.
  Result<std::optional<Credential>> Update(const vesk::Context& ctx, std::string_view host,
                                           const Change& change) const override;

 private:
  friend Credentials NewCredentials(std::string path, LockSettings settings);
  Credentials(std::string path, LockSettings settings) : path_(std::move(path)), settings_(settings) {}
  Result<std::map<std::string, Credential>> read() const;

  std::string path_;
  LockSettings settings_;
};

// Touches nothing on disk.
Credentials NewCredentials(std::string path, LockSettings settings = {});

}  // namespace vesk::store
