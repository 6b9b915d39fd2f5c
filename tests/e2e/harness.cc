/*
 * Runs programs as child processes with an exact environment and collects their output, and pairs
 * such runs with an in-process sandbox server. Process::Start forks the child and hands its pipes
 * to a pump thread, which feeds standard input, gathers both outputs, enforces the time limit and
 * reaps the child; Wait joins that thread before it reads the shared result. A run of vesk passes
 * through VeskArgv and ForVesk first, which add the runner and translate the environment for it.
 * Sandbox owns the server and a temporary directory, and its Env ties a run to both.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "json.h"

namespace vesk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
// After a kill, how long output is still collected (a grandchild may hold the pipes).
constexpr auto kDrainAfterKill = std::chrono::seconds(2);

// Without this, writing to a child that has closed its standard input would kill the whole test
// program instead of failing with EPIPE. The static initialiser runs once, even when several
// threads get here together.
void ignoreSigpipe() {
  static bool once = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
}

std::string tempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern holds the
  // finished path afterwards.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vesk-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "e2e: cannot make a temporary directory: %s\n", std::strerror(errno));
    std::abort();
  }
  return pattern;
}

}  // namespace

// --- Environment ---

Environment& Environment::Set(std::string name, std::string value) {
  vars_[std::move(name)] = std::move(value);
  return *this;
}

Environment& Environment::Unset(std::string_view name) {
  // Looks up by string_view without building a string, which the map's std::less<> allows, and
  // erases by iterator. An unset name is no error.
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
  return *this;
}

// An empty result stands for both an unset name and one set to the empty string; Has tells them
// apart.
std::string Environment::Get(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

bool Environment::Has(std::string_view name) const { return vars_.find(name) != vars_.end(); }

// --- processes ---

struct Process::Impl {
  // Stays -1 when no child was started; the checks for pid > 0 rely on that.
  pid_t pid = -1;
  std::thread pump;
  RunResult result;
  bool waited = false;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  if (!impl_->waited) {
    // The kill comes before Wait, which would otherwise last until the child ended or ran out of
    // time. The check on pid matters: kill with -1 signals every process the user may signal.
    if (impl_->pid > 0) ::kill(impl_->pid, SIGKILL);
    Wait();
  }
}

int Process::Pid() const { return impl_->pid; }

void Process::Signal(int sig) {
  if (impl_->pid > 0 && !impl_->waited) ::kill(impl_->pid, sig);
}

// The first call blocks until the pump has finished; later ones return the same result again.
// After a failed start there is no thread to join, and the result carries exit code -1 and the
// reason in err.
RunResult Process::Wait() {
  if (!impl_->waited) {
    if (impl_->pump.joinable()) impl_->pump.join();
    impl_->waited = true;
  }
  return impl_->result;
}

// Never returns null: when the start fails, the Process comes back already holding its error, so
// callers can go straight to Wait.
std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv, const Environment& env,
                                        std::string stdinText, RunOptions options) {
  ignoreSigpipe();
  auto impl = std::make_unique<Impl>();
  if (argv.empty() || argv[0].empty()) {
    impl->result.err = "no program to run";
    return std::unique_ptr<Process>(new Process(std::move(impl)));
  }
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of other children started meanwhile. A stray copy of a
  // write end there would hold back the end of file that the pump or the child waits for.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    impl->result.err = Format("pipe: {}", std::strerror(errno));
    return std::unique_ptr<Process>(new Process(std::move(impl)));
  }
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls are allowed in a threaded parent.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env.Vars()) envStrings.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  // execve takes pointers to non-const char but does not change the strings. The pointers borrow
  // from argv and envStrings, which both outlive the fork.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envStrings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const char* dir = options.dir.empty() ? nullptr : options.dir.c_str();

  pid_t pid = ::fork();
  // In the child: dup2 makes copies without the close-on-exec flag, so 0, 1 and 2 survive execve
  // while the original pipe ends close. SIGPIPE goes back to its default because an ignored signal
  // stays ignored across execve.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (dir != nullptr && ::chdir(dir) != 0) {
      const char msg[] = "e2e: cannot enter the working directory\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(127);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    // Reached only when execve failed, since it does not return otherwise. The message arrives in
    // the parent as the child's standard error, with exit code 127 as in a shell.
    const char msg[] = "e2e: cannot run the program\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed by now, so only the parent's three are left to close.
  if (pid < 0) {
    impl->result.err = Format("fork: {}", std::strerror(errno));
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return std::unique_ptr<Process>(new Process(std::move(impl)));
  }
  impl->pid = pid;
  // The thread keeps a plain pointer: the Impl stays at its heap address when the unique_ptr moves
  // into the Process, whose destructor joins the thread before the Impl is freed.
  Impl* p = impl.get();
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  impl->pump = std::thread([p, pid, stdinFd = in[1], outFd = out[0], errFd = err[0], text = std::move(stdinText),
                            timeout = options.timeout] {
    int inFd = stdinFd;
    size_t written = 0;
    // With nothing to send, the child sees the end of its input at once.
    if (text.empty()) {
      ::close(inFd);
      inFd = -1;
    }
    int fds[2] = {outFd, errFd};
    std::string* sinks[2] = {&p->result.out, &p->result.err};
    auto deadline = Clock::now() + timeout;
    bool killed = false;
    char buf[65536];
    // Runs until both outputs have reached their end. Input not yet written does not keep it
    // going, as the child may exit without reading it.
    while (fds[0] >= 0 || fds[1] >= 0) {
      auto now = Clock::now();
      // The deadline can pass twice. The first time kills the child and allows the drain period;
      // the second gives up on pipes that something else still holds open.
      if (now >= deadline) {
        if (killed) break;
        ::kill(pid, SIGKILL);
        killed = true;
        p->result.timedOut = true;
        deadline = now + kDrainAfterKill;
      }
      pollfd polls[3];
      int n = 0;
      for (int fd : fds) {
        if (fd >= 0) polls[n++] = pollfd{fd, POLLIN, 0};
      }
      if (inFd >= 0) polls[n++] = pollfd{inFd, POLLOUT, 0};
      // The cast cuts off fractions of a millisecond. Adding 1 makes poll sleep past the deadline
      // instead of spinning with a zero timeout: 0.4 ms left gives 1, not 0.
      int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
      // After an interrupted poll every revents is still 0 from the initialisation, so the loop
      // below does nothing and the next round polls again.
      if (::poll(polls, nfds_t(n), wait) < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (polls[i].revents == 0) continue;
        if (polls[i].fd == inFd) {
          // The pipe is non-blocking, so a large text cannot stall this thread while the child
          // waits for its own output to be read. If 65536 of 100000 bytes fit, the next rounds
          // send the other 34464.
          ssize_t w = ::write(inFd, text.data() + written, text.size() - written);
          if (w > 0) written += size_t(w);
          // An error such as EPIPE means that the rest cannot be delivered. Counting it as written
          // closes the pipe below; EAGAIN just waits for the next round.
          if (w < 0 && errno != EAGAIN) written = text.size();
          if (written >= text.size()) {
            ::close(inFd);
            inFd = -1;
          }
          continue;
        }
        for (int k = 0; k < 2; ++k) {
          if (polls[i].fd != fds[k]) continue;
          ssize_t r = ::read(fds[k], buf, sizeof buf);
          if (r > 0) {
            // A chunk may end anywhere, even inside a line or a character, so the sinks collect
            // raw bytes.
            sinks[k]->append(buf, size_t(r));
          } else if (r == 0 || errno != EINTR) {
            ::close(fds[k]);
            fds[k] = -1;
          }
        }
      }
    }
    for (int fd : {inFd, fds[0], fds[1]}) {
      if (fd >= 0) ::close(fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9) reports 128 + 9 = 137, the shell's way of counting.
    if (WIFEXITED(status)) {
      p->result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      p->result.exitCode = 128 + WTERMSIG(status);
    }
  });
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

RunResult runProgram(const std::vector<std::string>& argv, const Environment& env, std::string stdinText,
                     RunOptions options) {
  // The temporary Process lives until the end of the statement, and Wait returns a copy, so
  // nothing dangles.
  return Process::Start(argv, env, std::move(stdinText), std::move(options))->Wait();
}

Result<TestCertificates> MakeTestCertificates(const std::string& dir, const std::vector<std::string>& moreNames) {
  TestCertificates c{dir + "/ca.pem", dir + "/cert.pem", dir + "/key.pem"};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  {
    // A directory that could not be created shows up here, as fopen then fails. The file is closed
    // before openssl reads it, so the names are on disk by then.
    FILE* ext = std::fopen((dir + "/ext.cnf").c_str(), "w");
    if (ext == nullptr) return Error::New(Format("writing {}/ext.cnf: {}", dir, std::strerror(errno)));
    std::string names = "subjectAltName=IP:127.0.0.1,DNS:localhost";
    for (const auto& n : moreNames) names += ",DNS:" + n;
    std::fputs((names + "\n").c_str(), ext);
    std::fclose(ext);
  }
  const std::string openssl = "/usr/bin/openssl";
  // The order matters: the CA comes first, then the server's key and request, and the last step
  // signs that request with the CA and adds the names from ext.cnf. -nodes leaves the keys
  // unencrypted, so no step asks for a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out", c.ca, "-days",
       "2", "-subj", "/CN=vesk test CA"},
      {openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.key, "-out", dir + "/req.csr", "-subj",
       "/CN=127.0.0.1"},
      {openssl, "x509", "-req", "-in", dir + "/req.csr", "-CA", c.ca, "-CAkey", dir + "/ca.key", "-CAcreateserial",
       "-out", c.cert, "-days", "2", "-extfile", dir + "/ext.cnf"},
  };
  Environment env;
  env.Set("PATH", "/usr/bin:/bin").Set("HOME", dir).Set("RANDFILE", dir + "/.rnd");
  for (const auto& argv : steps) {
    RunResult r = runProgram(argv, env);
    // Also catches an openssl that never started (-1) or was killed. argv[1] names the subcommand
    // that failed.
    if (r.exitCode != 0) return Error::New(Format("{} {}: {}", openssl, argv[1], r.err));
  }
  return c;
}

namespace {

std::string fromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The name wine gives a Linux path: on its drive Z:, the root.
std::string windowsPath(std::string unixPath) {
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unixPath;
}

}  // namespace

const std::string& VeskBinary() {
#ifdef VESK_BINARY
  static const std::string built = VESK_BINARY;
#else
  static const std::string built;
#endif
  // Read once, at the first call: changing the variable later in the same process has no effect.
  // An empty variable counts as unset.
  static const std::string path = fromEnvironment("VESK_E2E_BINARY").empty() ? built : fromEnvironment("VESK_E2E_BINARY");
  return path;
}

const std::string& NativeFakeBrowser() {
#ifdef VESK_FAKE_BROWSER
  static const std::string path = VESK_FAKE_BROWSER;
#else
  static const std::string path;
#endif
  return path;
}

const std::string& FakeBrowser() {
  static const std::string path =
      fromEnvironment("VESK_E2E_BROWSER").empty() ? NativeFakeBrowser() : fromEnvironment("VESK_E2E_BROWSER");
  return path;
}

const std::vector<std::string>& VeskRunner() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    std::string all = fromEnvironment("VESK_E2E_RUNNER");
    size_t i = 0;
    while (i < all.size()) {
      while (i < all.size() && (all[i] == ' ' || all[i] == '\t')) i++;
      size_t start = i;
      while (i < all.size() && all[i] != ' ' && all[i] != '\t') i++;
      // Blanks at the end leave start at the end of the string, so no empty word is added: " a  b
      // " gives "a" and "b".
      if (i > start) out.push_back(all.substr(start, i - start));
    }
    return out;
  }();
  return words;
}

bool UnderRunner() { return !VeskRunner().empty(); }

std::vector<std::string> VeskArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = VeskRunner();
  argv.push_back(VeskBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Environment ForVesk(const Environment& env) {
  if (!UnderRunner()) return env;
  Environment out = env;
  for (char** e = ::environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos || kv.substr(0, 4) != "WINE") continue;
    std::string name(kv.substr(0, eq));
    // What the test set itself wins over the runner's own variable.
    if (!env.Has(name)) out.Set(name, std::string(kv.substr(eq + 1)));
  }
  // Tests env, not out: a WINEPATH just copied from the runner's environment is replaced by the
  // one built here, while one set by the test stays.
  if (env.Has("PATH") && !env.Has("WINEPATH")) {
    const std::string system = fromEnvironment("VESK_E2E_SYSTEM_PATH");
    std::string winePath;
    bool systemAdded = false;
    // Needs a name of its own: rest is a view into it, and Get returns a temporary.
    const std::string path = env.Get("PATH");
    std::string_view rest = path;
    for (;;) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      std::string entry(dir);
      if (dir == "/usr/local/bin" || dir == "/usr/bin" || dir == "/bin") {
        entry = systemAdded ? "" : system;
        systemAdded = true;
      }
      // Only absolute Linux paths are translated; an entry already in Windows form passes as it
      // is.
      if (!entry.empty() && entry[0] == '/') entry = windowsPath(entry);
      if (!entry.empty()) winePath += (winePath.empty() ? "" : ";") + entry;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    out.Set("WINEPATH", winePath);
  }
  // wine's own start needs the system's programs.
  out.Set("PATH", "/usr/bin:/bin");
  // wine names files on the Linux side in the locale's character set: in
  // the C locale a name with "é" cannot be made at all, where Windows'
  // own file systems take any name.
  if (!env.Has("LANG") && !env.Has("LC_ALL") && !env.Has("LC_CTYPE")) out.Set("LC_CTYPE", "C.UTF-8");
  return out;
}

std::unique_ptr<Process> startVesk(const std::vector<std::string>& args, const Environment& env,
                                   std::string stdinText, RunOptions options) {
  return Process::Start(VeskArgv(args), ForVesk(env), std::move(stdinText), std::move(options));
}

RunResult runVesk(const std::vector<std::string>& args, const Environment& env, std::string stdinText,
                  RunOptions options) {
  // Checked here because under a runner argv[0] is the runner, so the check in Process::Start
  // would not notice the empty binary. The exit code stays -1.
  if (VeskBinary().empty()) {
    RunResult r;
    r.err = "the vesk binary is not part of this build";
    return r;
  }
  return startVesk(args, env, std::move(stdinText), std::move(options))->Wait();
}

// --- Sandbox ---

Sandbox::Sandbox(sandbox::Options options) {
  ignoreSigpipe();
  auto server = sandbox::Server::Start(std::move(options));
  if (!server) {
    std::fprintf(stderr, "e2e: the sandbox did not start: %s\n", server.error().Text().c_str());
    std::abort();
  }
  server_ = std::move(*server);
  root_ = tempRoot();
  config_ = root_ + "/config";
  cache_ = root_ + "/cache";
  home_ = root_ + "/home";
  // Only home is created here; config and cache are just paths at this point.
  std::error_code ec;
  std::filesystem::create_directories(home_, ec);
}

Sandbox::~Sandbox() {
  // The server stops before its directory goes away. The error_code keeps a failed removal from
  // throwing out of the destructor.
  server_->Stop();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string Sandbox::Address() const { return server_->Address(); }
int Sandbox::Port() const { return server_->Port(); }

Environment Sandbox::Env(std::vector<std::pair<std::string, std::string>> extra) const {
  Environment env;
  env.Set("VESK_HOST", Address())
      .Set("VESK_CONFIG_DIR", config_)
      .Set("VESK_CACHE_DIR", cache_)
      .Set("HOME", home_)
      .Set("PATH", "/usr/local/bin:/usr/bin:/bin");
  if (!FakeBrowser().empty()) env.Set("VESK_BROWSER", FakeBrowser());
  // Applied last, so extra can replace the values above.
  for (auto& [k, v] : extra) env.Set(std::move(k), std::move(v));
  return env;
}

RecordedRequest Sandbox::LastRequest() const { return server_->LastRequest().value_or(RecordedRequest{}); }
std::vector<RecordedRequest> Sandbox::Requests() const { return server_->Requests(); }
std::vector<RecordedRequest> Sandbox::RequestsTo(std::string_view target) const { return server_->RequestsTo(target); }
void Sandbox::ClearRequests() { server_->ClearRequests(); }
std::vector<RecordedRequest> Sandbox::TokenRequests(std::string_view grantType) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_->RequestsTo("/oauth/token")) {
    // Matches grant_type in the form body exactly and keeps the server's order.
    if (r.FormValue("grant_type") == grantType) out.push_back(std::move(r));
  }
  return out;
}

void Sandbox::Reply(std::string target, std::string body) { server_->Reply(std::move(target), 200, std::move(body)); }
void Sandbox::Reply(std::string target, int status, std::string body, std::string contentType, int times) {
  server_->Reply(std::move(target), status, std::move(body), std::move(contentType), times);
}
void Sandbox::ReplyProblem(std::string target, int status, std::string code, std::string detail, int times) {
  // Doubled braces stand for literal ones. The code goes in bare as the end of the type and quoted
  // as its own field: "gone" with 410 gives "type":"urn:sandbox:problem:gone" and "code":"gone".
  std::string body = Format(R"({{"type":"urn:sandbox:problem:{0}","title":"Problem","status":{1},"code":{2},"detail":{3}}})",
                            code, status, sandbox::Quoted(code), sandbox::Quoted(detail));
  server_->Reply(std::move(target), status, std::move(body), "application/problem+json", times);
}
void Sandbox::SetCatalog(std::string document) { server_->SetCatalog(std::move(document)); }

void Sandbox::FailWith(std::string target, int status, int count, std::string retryAfter) {
  server_->Inject(std::move(target), sandbox::Fault::WithStatus(status, std::move(retryAfter)), count);
}
void Sandbox::DropBeforeRead(std::string target, int count) {
  // The flag tells the two drops apart: false here, before the request is read, and true in
  // DropAfterRead.
  server_->Inject(std::move(target), sandbox::Fault::Dropped(false), count);
}
void Sandbox::DropAfterRead(std::string target, int count) {
  server_->Inject(std::move(target), sandbox::Fault::Dropped(true), count);
}
void Sandbox::Delay(std::string target, std::chrono::milliseconds delay, int count) {
  server_->Inject(std::move(target), sandbox::Fault::Slow(delay), count);
}
void Sandbox::Hang(std::string target, int count) { server_->Inject(std::move(target), sandbox::Fault::Hanging(), count); }
void Sandbox::Inject(std::string target, sandbox::Fault fault, int count) {
  server_->Inject(std::move(target), std::move(fault), count);
}

void Sandbox::AddToken(std::string token, std::vector<std::string> scopes) {
  server_->AddToken(std::move(token), std::move(scopes));
}
sandbox::Grant Sandbox::IssueGrant(std::vector<std::string> scopes, std::optional<std::chrono::seconds> ttl) {
  return server_->IssueGrant(std::move(scopes), ttl);
}
void Sandbox::RefuseTokens(int times, std::string error) { server_->RefuseTokens(times, std::move(error)); }
void Sandbox::ScriptAuthorize(sandbox::AuthorizeScript script) { server_->ScriptAuthorize(std::move(script)); }
void Sandbox::SetTokenTTL(std::chrono::seconds ttl) { server_->SetTokenTTL(ttl); }
void Sandbox::SetListRows(std::string tool, int rows) { server_->SetListRows(std::move(tool), rows); }

}  // namespace vesk::e2e
