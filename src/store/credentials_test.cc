/*
 * Exercises the credentials file from end to end: the time format it uses, its exact layout and
 * modes, what reading accepts or refuses, and what Update guarantees when something fails or many
 * processes write at once. Tests pass a change to Credentials::Update, which reads the table,
 * reserves room, runs the change and commits, all under a lock; they then look at the raw file, at
 * Get, and at the directory's entries, where a leftover lock or temporary file would show. The
 * local time zone is process-wide state that shapes the written times, so tests that compare such
 * text fix it first with ZoneScope. Tests that need separate processes fork on POSIX, while on
 * Windows the program starts itself again.
 */
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include "os/wide_win.h"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/strings.h"
#include "store/store.h"
#include "store/test_util.h"

namespace vesk::store {
namespace {

using namespace std::chrono_literals;
using testing::Entries;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
using SysClock = std::chrono::system_clock;

// Sets the local time zone for one scope.
class ZoneScope {
 public:
  // Copies the old value before setting the new one, because the pointer from getenv may no longer
  // hold once the environment changes.
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  // A variable that was not set before is removed again, not left behind as an empty one.
  ~ZoneScope() { set(old_ ? old_->c_str() : nullptr); }

 private:
  // Zones in the form that both C libraries read: a name of letters and
  // the offset west of UTC.
  static void set(const char* tz) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" come to the same here.
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the changed TZ for later local time conversions.
    tzset();
#endif
  }
  // Empty when TZ was not set on entry, which the destructor needs to tell from a value.
  std::optional<std::string> old_;
};

// The instant that many seconds and nanoseconds after the Unix epoch. The explicit cast is needed
// where the clock's tick is coarser than a nanosecond; it drops what the clock cannot hold.
SysClock::time_point At(long long unixSeconds, long long nanos = 0) {
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(std::chrono::seconds(unixSeconds) +
                                                                             std::chrono::nanoseconds(nanos)));
}

constexpr long long k2030 = 1893553445;  // 2030-01-02T03:04:05Z

// Formats one instant in several zones, then parses the text back to the same instant. The sign in
// TZ counts west of UTC, so it is the reverse of the one written: "XST-5:30" turns 03:04:05 UTC
// into 08:34:05 with +05:30, and "YST3" gives 00:04:05 with -03:00. Fractions lose their trailing
// zeros, so 120000 ns becomes .00012, and a zero fraction is left out altogether.
TEST(RFC3339, LocalOffsetAndFraction) {
  struct Case {
    const char* tz;
    long long nanos;
    std::string_view want;
  };
  for (const Case& c : {Case{"UTC0", 0, "2030-01-02T03:04:05Z"}, Case{"XST-5:30", 500000000, "2030-01-02T08:34:05.5+05:30"},
                        Case{"YST3", 123456789, "2030-01-02T00:04:05.123456789-03:00"},
                        Case{"UTC0", 120000, "2030-01-02T03:04:05.00012Z"}}) {
    SCOPED_TRACE(c.want);
    ZoneScope zone(c.tz);
    EXPECT_EQ(FormatRFC3339(At(k2030, c.nanos)), c.want);
    auto back = ParseRFC3339(c.want);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, At(k2030, c.nanos));
  }
  // Each text breaks one rule: a space for the T, a day February does not have, no zone, a point
  // without digits, hour 24, an offset without its colon, and text after the end.
  for (std::string_view bad : {"2030-01-02 03:04:05Z", "2030-02-30T03:04:05Z", "2030-01-02T03:04:05", "2030-01-02T03:04:05.Z",
                               "2030-01-02T24:00:00Z", "2030-01-02T03:04:05+0100", "2030-01-02T03:04:05Zx"}) {
    SCOPED_TRACE(bad);
    auto got = ParseRFC3339(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "cannot parse \"" + std::string(bad) + "\" as an RFC 3339 time");
  }
}

// A credential with every member set but IssuedAt, which stays at the epoch. The encoder takes the
// epoch as unknown and writes no issued_at, so the layout test sees none. The quarter second in
// ExpiresAt shows that fractions survive a round trip.
Credential Full() {
  return Credential{.ClientID = "client-1",
                    .AccessToken = "access-1",
                    .RefreshToken = "refresh-1",
                    .ExpiresAt = At(k2030, 250000000),
                    .Scope = "read write",
                    .TokenEndpoint = "https://vesk.cloud/oauth/token",
                    .RevocationEndpoint = "https://vesk.cloud/oauth/revoke",
                    .Email = "ada@example.com"};
}

// A change that stores c whatever was there before. The lambda holds its own copy, so a temporary
// such as Full() may be passed.
Credentials::Change Store(Credential c) {
  return [c](std::optional<Credential>) -> Result<std::optional<Credential>> { return std::optional<Credential>(c); };
}

// A change that succeeds with no credential, which Update takes as the order to erase the host's
// entry. Returning an error instead would abandon the save.
Result<std::optional<Credential>> Remove(std::optional<Credential>) { return std::optional<Credential>(); }

TEST(Credentials, FileLayout) {
  // Two hours east of UTC, so the expected text has 05:04:05+02:00 for 03:04:05Z.
  ZoneScope zone("ZST-2");
  TempDir dir;
  // Neither conf nor conf/vesk exists yet; the first Update has to make both.
  auto creds = NewCredentials(dir / "conf/vesk/credentials.json");
  // Leaves the refresh token and the optional members empty. The expected text shows the
  // difference: refresh_token is written even when empty, while scope, revocation_endpoint and
  // email are left out.
  Credential bare;
  bare.ClientID = "c2";
  bare.AccessToken = "a<2>&";
  bare.ExpiresAt = At(k2030);
  bare.TokenEndpoint = "http://localhost:8080/token";
  ASSERT_TRUE(creds.Update(Context::Background(), "https://vesk.cloud", Store(Full())).has_value());
  ASSERT_TRUE(creds.Update(Context::Background(), "http://localhost:8080", Store(bare)).has_value());
  EXPECT_EQ(ReadAll(creds.Path()), R"({
  "hosts": {
    "http://localhost:8080": {
      "client_id": "c2",
      "access_token": "a\u003c2\u003e\u0026",
      "refresh_token": "",
      "expires_at": "2030-01-02T05:04:05+02:00",
      "token_endpoint": "http://localhost:8080/token"
    },
    "https://vesk.cloud": {
      "client_id": "client-1",
      "access_token": "access-1",
      "refresh_token": "refresh-1",
      "expires_at": "2030-01-02T05:04:05.25+02:00",
      "scope": "read write",
      "token_endpoint": "https://vesk.cloud/oauth/token",
      "revocation_endpoint": "https://vesk.cloud/oauth/revoke",
      "email": "ada@example.com"
    }
  }
}
)");
  EXPECT_EQ(testing::Mode(creds.Path()), 0600u);
  EXPECT_EQ(testing::Mode(dir / "conf"), 0700u);
  EXPECT_EQ(testing::Mode(dir / "conf/vesk"), 0700u);
  // Neither the lock file nor the temporary file that each save is written to may remain.
  EXPECT_EQ(Entries(dir / "conf/vesk"), std::set<std::string>{"credentials.json"});

  auto got = creds.Get("https://vesk.cloud");
  ASSERT_TRUE(got.has_value() && got->has_value());
  // The times compare as instants, so the offset they were written with does not matter.
  EXPECT_EQ(**got, Full());

  ASSERT_TRUE(creds.Update(Context::Background(), "https://vesk.cloud", Remove).has_value());
  ASSERT_TRUE(creds.Update(Context::Background(), "http://localhost:8080", Remove).has_value());
  // Removing the last host leaves an empty object under "hosts"; the file itself stays.
  EXPECT_EQ(ReadAll(creds.Path()), "{\n  \"hosts\": {}\n}\n");
}

// The lifetime of a token is known from when it was issued; files written
// before it was kept have none, and read as before.
TEST(Credentials, TheIssueTimeIsKeptWhenKnown) {
  ZoneScope zone("UTC0");
  TempDir dir;
  auto creds = NewCredentials(dir / "credentials.json");
  Credential c = Full();
  // Thirty seconds before k2030, hence 03:03:35 in the text below.
  c.IssuedAt = At(k2030 - 30);
  ASSERT_TRUE(creds.Update(Context::Background(), "https://vesk.cloud", Store(c)).has_value());
  // Searching for both members as one piece of text also pins their order: issued_at comes
  // directly after expires_at.
  EXPECT_NE(ReadAll(creds.Path()).find("\"expires_at\": \"2030-01-02T03:04:05.25Z\",\n      \"issued_at\": "
                                       "\"2030-01-02T03:03:35Z\",\n"),
            std::string::npos)
      << ReadAll(creds.Path());
  auto got = creds.Get("https://vesk.cloud");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, c);
}

#ifndef _WIN32
// Copied in, or opened up by hand: the file and its directory become the
// owner's alone again on the next read (Windows keeps them private by ACL).
TEST(Credentials, LooseModesAreTightened) {
  TempDir dir;
  auto creds = NewCredentials(dir / "conf/credentials.json");
  ASSERT_TRUE(creds.Update(Context::Background(), "https://vesk.cloud", Store(Full())).has_value());
  ASSERT_EQ(::chmod((dir / "conf/credentials.json").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "conf").c_str(), 0755), 0);
  // Get alone has to tighten the modes, without any save: reading calls KeepPrivate as soon as it
  // has the content.
  auto got = creds.Get("https://vesk.cloud");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(testing::Mode(creds.Path()), 0600u);
  EXPECT_EQ(testing::Mode(dir / "conf"), 0700u);
}
#endif

TEST(Credentials, NothingStored) {
  TempDir dir;
  auto creds = NewCredentials(dir / "credentials.json");
  auto missing = creds.Get("https://vesk.cloud");
  // A missing file is a success with an empty optional inside, not an error, so the two layers are
  // checked one after the other.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // Removing an absent host still writes the file.
  auto removed = creds.Update(Context::Background(), "https://vesk.cloud", Remove);
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->has_value());
  EXPECT_EQ(ReadAll(creds.Path()), "{\n  \"hosts\": {}\n}\n");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"credentials.json"});
}

TEST(Credentials, ReadsTolerantly) {
  TempDir dir;
  auto creds = NewCredentials(dir / "credentials.json");
  struct Case {
    std::string content;
    // The access token expected for the host, or nullopt when no entry for it may be found.
    std::optional<std::string> access;
  };
  // Member names match in any case and unknown members are skipped. A repeated host replaces the
  // earlier entry whole, whereas a repeated "hosts" object adds to the same table, so "a" survives
  // a second one that names only "other". Null is accepted at every level shown, down to the whole
  // document.
  for (const Case& c : {
           Case{R"({"hosts":{"https://vesk.cloud":{"ACCESS_TOKEN":"a","extra":[1,{}],"scope":null}},"version":2})", "a"},
           Case{R"({"Hosts":{"https://vesk.cloud":{"access_token":"old"},"https://vesk.cloud":{"access_token":"new"}}})",
                "new"},
           // Repeated members apply in order; a null leaves what came before.
           Case{R"({"hosts":{"https://vesk.cloud":{"access_token":"a","Access_Token":null}}})", "a"},
           Case{R"({"hosts":{"https://vesk.cloud":{"access_token":"a"},"https://vesk.cloud":null}})", "a"},
           Case{R"({"hosts":{"https://vesk.cloud":{"access_token":"a"}},"hosts":null})", "a"},
           Case{R"({"hosts":{"https://vesk.cloud":{"access_token":"a"}},"HOSTS":{"other":{}}})", "a"},
           Case{R"({"hosts":{"https://vesk.cloud":null}})", std::nullopt},
           Case{R"({"hosts":null})", std::nullopt},
           Case{R"({})", std::nullopt},
           Case{"null", std::nullopt},
       }) {
    SCOPED_TRACE(c.content);
    WriteAll(creds.Path(), c.content);
    auto got = creds.Get("https://vesk.cloud");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_EQ(got->has_value(), c.access.has_value());
    if (c.access) {
      EXPECT_EQ((*got)->AccessToken, *c.access);
    }
  }
}

// A damaged file is reported, never replaced, and its tokens stay out of
// the message.
TEST(Credentials, DamagedFileIsNeverOverwritten) {
  TempDir dir;
  auto creds = NewCredentials(dir / "credentials.json");
  const std::string prefix = creds.Path() + " is not valid JSON; remove it and run vesk login: ";
  struct Case {
    std::string content, cause;
  };
  // The first two cases fail as JSON syntax: in "not json" the n can only begin null, so the o is
  // the first wrong character. The two "cannot decode" cases are valid JSON with a value of the
  // wrong kind; their messages give the path to it, with the host shown as "*".
  for (const Case& c : {
           Case{"{\"hosts\": {\"h\": {\"access_token\": \"SECRET", "unexpected end of JSON input"},
           Case{"not json", "invalid character 'o' in literal null (expecting 'u')"},
           Case{R"({"hosts":{"h":{"access_token":"SECRET","refresh_token":7}}})",
                "cannot decode number into hosts.*.refresh_token (string expected)"},
           Case{R"({"hosts":{"h":{"access_token":"SECRET","expires_at":"SECRET"}}})",
                "cannot parse \"SECRET\" as an RFC 3339 time"},
           Case{R"({"hosts":["SECRET"]})", "cannot decode array into hosts (object expected)"},
       }) {
    SCOPED_TRACE(c.content);
    WriteAll(creds.Path(), c.content);
    auto got = creds.Get("h");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), prefix + c.cause);
    // Update reads the table under the lock before it calls the change, so a file that fails to
    // decode must end it with the change not run.
    bool called = false;
    auto updated = creds.Update(Context::Background(), "h", [&](std::optional<Credential>) {
      called = true;
      return Result<std::optional<Credential>>(std::optional<Credential>());
    });
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().Text(), prefix + c.cause);
    EXPECT_FALSE(called);
    // Compared byte for byte: the failed Update returned before it opened a file to write to.
    EXPECT_EQ(ReadAll(creds.Path()), c.content);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"credentials.json"});
  }
}

TEST(Credentials, FailuresLeaveTheFile) {
  TempDir dir;
  auto creds = NewCredentials(dir / "credentials.json");
  ASSERT_TRUE(creds.Update(Context::Background(), "h", Store(Full())).has_value());
  const std::string before = ReadAll(creds.Path());

  // The change fails after Update has already written its temporary file. Update returns before
  // the rewrite and the rename, so the old content stays and the temporary file must be gone.
  auto refused = creds.Update(Context::Background(), "h", [](std::optional<Credential> c) {
    EXPECT_TRUE(c.has_value());
    return Result<std::optional<Credential>>(Error::New("refreshing the sign-in to h: server error"));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "refreshing the sign-in to h: server error");
  EXPECT_EQ(ReadAll(creds.Path()), before);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"credentials.json"});

  TempDir other;
  // A directory under the file's name makes the read itself fail. That has to come out as an
  // error, unlike a missing file, which reads as nothing stored.
  std::filesystem::create_directory(other / "credentials.json");
  auto unreadable = NewCredentials(other / "credentials.json").Get("h");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Text(), "read " + (other / "credentials.json") + ": is a directory");
}

#ifndef _WIN32
// A change may spend what cannot be had again (a refresh rotates the
// refresh token): when the file cannot be saved, for want of room here, it
// never runs. A child process bears the file size limit, which lets the
// empty lock file be made and nothing else grow.
TEST(Credentials, NoChangeRunsWhenTheSaveCannotBeMade) {
  TempDir dir;
  auto creds = NewCredentials(dir / "credentials.json");
  ASSERT_TRUE(creds.Update(Context::Background(), "h", Store(Full())).has_value());
  const std::string before = ReadAll(creds.Path());
  // Carries the child's outcome to the parent as text, since an exit status could not hold the
  // error message. The file size limit does not apply to a pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(report[0]);
    // Going over the limit raises SIGXFSZ, which would end the child by default. With it ignored,
    // the write fails with an error that Update can return.
    signal(SIGXFSZ, SIG_IGN);
    rlimit none{0, 0};
    // The separate exit status fails the parent's check below, so a limit that could not be set
    // does not pass for a result.
    if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(2);
    bool called = false;
    auto updated = creds.Update(Context::Background(), "h", [&](std::optional<Credential> c) {
      called = true;
      return Result<std::optional<Credential>>(c);
    });
    // "called" comes first: once the change has run the test has failed, whatever Update returned
    // afterwards.
    std::string text = called ? "called" : updated.has_value() ? "saved" : updated.error().Text();
    (void)!::write(report[1], text.data(), text.size());
    // Ends the child at once, without the exit handlers and stream flushing it inherited from the
    // test program.
    _exit(0);
  }
  ::close(report[1]);
  std::string got;
  char buf[512];
  // Reads until end of input, which comes only when no write end is open any more; that is why the
  // parent closed its own just before.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Looking with rfind at position 0 only is a test for a prefix. The temporary file's name in the
  // message shows that the reservation made ahead of the change is what failed, not the lock or
  // the final rewrite.
  EXPECT_EQ(got.rfind("write " + (dir / ".credentials.json.tmp-"), 0), 0u) << got;
  EXPECT_TRUE(got.ends_with(": file too large")) << got;
  EXPECT_EQ(ReadAll(creds.Path()), before);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"credentials.json"});
}
#endif

// Many processes incrementing one counter at once lose no update.
constexpr int kProcesses = 16, kRounds = 6;

// One process's share of the counting: kRounds updates under the lock.
bool incrementRounds(const std::string& path) {
#ifndef _WIN32
  // The long wait keeps a process from giving up on the lock while the others take their turns;
  // the short retry keeps the pauses between turns small.
  auto creds = NewCredentials(path, {.wait = 300s, .retry = 1ms});
#else
  // Wine keeps every handle to a locked file open until the lock goes:
  // waiters looking every millisecond pile up thousands of them.
  auto creds = NewCredentials(path, {.wait = 300s, .retry = 10ms});
#endif
  // The counter is kept as decimal text in the access token. Each round reads it and writes one
  // more inside a single Update, so two processes working from the same old value would leave the
  // total too low.
  for (int r = 0; r < kRounds; ++r) {
    auto done = creds.Update(Context::Background(), "https://vesk.cloud", [](std::optional<Credential> c) {
      Credential next = c.value_or(Credential());
      // The very first round finds no entry; it starts from "0", as std::stoi throws on an empty
      // string.
      if (next.AccessToken.empty()) next.AccessToken = "0";
      next.AccessToken = std::to_string(std::stoi(next.AccessToken) + 1);
      return Result<std::optional<Credential>>(std::optional<Credential>(next));
    });
    // Reports a failed update to the caller, which turns it into the process's outcome.
    if (!done.has_value()) return false;
  }
  return true;
}

#ifndef _WIN32
// Forks the counting processes and holds them at a pipe until all exist, so that their updates
// overlap as much as possible. The final count is right only if no update was lost: 16 processes
// of 6 rounds give 96.
TEST(Credentials, ConcurrentUpdatesLoseNothing) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  // Nothing is ever written to this pipe. The children block in their read until the last write
  // end closes, and then all get end of input together. Each child must therefore close its
  // inherited write end, or it would hold up itself and the others.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // all start together
      // The child must leave here, or it would carry on with the parent's loop and fork children
      // of its own.
      _exit(incrementRounds(path) ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    // Collects each child by its id, so no counting is still going on when the total is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto got = NewCredentials(path).Get("https://vesk.cloud");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->AccessToken, std::to_string(kProcesses * kRounds));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"credentials.json"});
}
#else
// The child's part: this test program started again on this one test, with
// the file to count in named by the environment.
TEST(Credentials, ConcurrentUpdatesChild) {
  const std::string path = os::Narrow([] {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"VESK_TEST_COUNTER", buf, 32768);
    // An unset variable gives 0 and so an empty path. A result not below the buffer size is the
    // size needed, not a length copied, and is treated as unset too.
    return std::wstring(buf, n < 32768 ? n : 0);
  }());
  // An ordinary run of all tests reaches this one as well, without the variable, and must not
  // count anything.
  if (path.empty()) GTEST_SKIP() << "started by ConcurrentUpdatesLoseNothing";
  EXPECT_TRUE(incrementRounds(path));
}

// Does the same count with processes started from this program's own executable. There is no gate
// here: the children begin as they are created, and the lock has to keep the total right however
// they overlap.
TEST(Credentials, ConcurrentUpdatesLoseNothing) {
  TempDir dir;
  const std::string path = dir / "credentials.json";
  wchar_t self[32768];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, 32768), 0u);
  // Set in this process's own environment, which the children inherit because CreateProcessW is
  // given none for them.
  ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_COUNTER", os::Widen(path).c_str()));
  std::vector<HANDLE> children;
  for (int i = 0; i < kProcesses; ++i) {
    // Built anew for each child because CreateProcessW may write into the command line it is
    // given. The program's path is quoted, as it may contain spaces.
    std::wstring line = os::QuoteWindowsArgument(self) + L" --gtest_filter=Credentials.ConcurrentUpdatesChild";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    // Only the process handle is needed, for waiting and for the exit code; the thread's handle is
    // released right away.
    CloseHandle(pi.hThread);
    children.push_back(pi.hProcess);
  }
  // The children have their own copies by now. Clearing it here lets a later run of the child's
  // test in this process skip again.
  SetEnvironmentVariableW(L"VESK_TEST_COUNTER", nullptr);
  for (HANDLE child : children) {
    ASSERT_EQ(WaitForSingleObject(child, INFINITE), WAIT_OBJECT_0);
    // Starts as a failure, so that a failed query for the exit code is not taken for success.
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child);
  }
  auto got = NewCredentials(path).Get("https://vesk.cloud");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->AccessToken, std::to_string(kProcesses * kRounds));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"credentials.json"});
}
#endif

}  // namespace
}  // namespace vesk::store
