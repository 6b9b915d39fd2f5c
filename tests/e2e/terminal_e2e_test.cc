// Remote terminals end to end: vesk shell and vesk exec against the
// sandbox's scripted terminal endpoints, on a pseudo-terminal where a
// person would sit at a console, and from pipes as scripts use them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "harness.h"
#include "inprocess.h"
#include "json.h"
#include "json/value.h"
#include "pseudo_terminal.h"
#include "support.h"

namespace vesk::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The organisation and the app come from the environment, so the command lines in these tests hold
// only what is being tested.
Environment envOf(const Sandbox& platform, std::string app = "shop") {
  return platform.Env({{"VESK_TOKEN", kToken}, {"VESK_ORG", "acme"}, {"VESK_APP", std::move(app)}});
}

// The text messages the client sent in the last session on path, the
// request first.
std::vector<std::string> sessionTexts(const Sandbox& platform, std::string_view path) {
  // A session is recorded as one request whose body holds its text messages, one per line. Only
  // the last session on the path is read, so a test must look before it starts another one there.
  // No session gives an empty list.
  auto sessions = platform.RequestsTo(path);
  if (sessions.empty()) return {};
  return Split(sessions.back().body, "\n");
}

// The first text message of a session is the JSON request that opens it. Without a session, or
// when it is not JSON, the result is null.
json::Value requestOf(const Sandbox& platform, std::string_view path) {
  auto texts = sessionTexts(platform, path);
  if (texts.empty()) return json::Value::Null();
  auto v = json::Parse(texts[0]);
  return v.has_value() ? std::move(*v) : json::Value::Null();
}

// Keeps the order in which the keys were sent, and the tests compare it with ElementsAre, so a key
// that is added, missing or moved fails them.
std::vector<std::string> keysOf(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.members) keys.push_back(m.key.str());
  return keys;
}

// The ids of the shop app, its web service and main track, as a script
// that already knows them would give them.
struct shopIds {
  // Each is empty when its lookup found nothing.
  std::string app, service, track;
};
// Runs vesk three times. The app comes first because the lookups of the service and the track need
// its id.
shopIds idsOf(const Sandbox& platform) {
  shopIds ids;
  Environment env = envOf(platform);
  // Runs a command with --json and returns the id of the item called name. Output that does not
  // parse, no items or no match all give an empty string.
  auto field = [&](const std::vector<std::string>& args, std::string_view name) {
    std::vector<std::string> withJSON = args;
    withJSON.push_back("--json");
    RunResult r = runVesk(withJSON, env);
    auto doc = json::Parse(r.out);
    if (!doc.has_value()) return std::string();
    // Without an items member the loop runs over an empty list. Either way the conditional yields
    // a temporary, which the range-for keeps alive until the loop ends.
    for (const auto& item : doc->Field("items") ? doc->Field("items")->items : json::Vec<json::Value>{}) {
      const json::Value* n = item.Field("name");
      if (n != nullptr && n->text == name) return item.Field("id")->text.str();
    }
    return std::string();
  };
  ids.app = field({"call", "list_apps", R"({"org":"acme"})"}, "Shop");
  // Format takes doubled braces as literal ones, so this becomes {"app_id":"<id>"}.
  ids.service = field({"call", "list_services", Format(R"({{"app_id":"{}"}})", ids.app)}, "web");
  ids.track = field({"call", "list_tracks", Format(R"({{"app_id":"{}"}})", ids.app)}, "main");
  return ids;
}

// Follows one interactive session from start to end. The order matters: the settings are compared
// after the prompt, when the console must be raw, and again after the exit, when they must be as
// before.
TEST(TerminalE2E, AShellOnATerminalIsRawAndGivesTheConsoleBack) {
  Sandbox platform;
  auto t = Pty::Start({VeskBinary(), "shell", "web"}, envOf(platform));
  const std::string before = t->Settings();
  // The prompt comes from the remote shell, so seeing it means that the session is open; reading
  // the settings any earlier could catch the console before the change.
  ASSERT_TRUE(t->Expect("$ ")) << t->Output();
  EXPECT_NE(t->Settings(), before) << "the console should be raw once the shell started";
  t->Write("hello");
  ASSERT_TRUE(t->Expect("hello")) << t->Output();
  // Ctrl-C is a byte for the remote process; nothing ends here.
  t->Write("\x03");
  // In a console that is not raw this byte would become a SIGINT for vesk. Here it travels to the
  // sandbox, which answers with "^C".
  ASSERT_TRUE(t->Expect("^C")) << t->Output();
  t->Resize(100, 30);
  ASSERT_TRUE(t->Expect("[resized to 100x30]")) << t->Output();
  // Ctrl-D, which ends the remote shell with status 0.
  t->Write("\x04");
  RunResult r = t->Wait();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(t->Settings(), before);

  json::Value req = requestOf(platform, "/api/v1/shell");
  // There is no "command" because nothing followed the service on the command line; cols and rows
  // are there because this is a terminal.
  EXPECT_THAT(keysOf(req), ::testing::ElementsAre("cols", "rows", "service_id", "track_id", "tty"));
  EXPECT_EQ(json::Encode(*req.Field("tty")), "true");
  // 80 by 24 is the size the pseudo-terminal starts with. The later change to 100 by 30 goes in a
  // message of its own and leaves the request as it was.
  EXPECT_EQ(req.Field("cols")->text, "80");
  EXPECT_EQ(req.Field("rows")->text, "24");
  EXPECT_THAT(sessionTexts(platform, "/api/v1/shell"), ::testing::Contains(R"({"cols":100,"rows":30,"type":"resize"})"));
  auto sessions = platform.RequestsTo("/api/v1/shell");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_THAT(sessions[0].userAgent, ::testing::MatchesRegex("vesk-cli/[^ ]+ \\(linux/(amd64|arm64)\\)"));
}

// A console left raw would make the user's own shell unusable, so the settings are compared before
// and after for a normal exit, a remote error, a lost connection and three signals.
TEST(TerminalE2E, TheConsoleComesBackOnEveryWayOut) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Empty or "cut", the one value the loop acts on.
    std::string fault;  // for the session's handshake
    // 0 means that no signal is sent and the session ends by itself.
    int signal = 0;     // sent once the shell started
    int code;
    std::string message;  // on the terminal, after the console was restored
  };
  Sandbox platform;
  const std::string host = platform.Address();
  for (const Case& c : std::vector<Case>{
           {"exit code", {"shell", "web", "--", "exit", "3"}, "", 0, 3, ""},
           {"remote error", {"shell", "web", "--", "fail", "the", "pod", "went", "away"}, "", 0, 1,
            "Error: the pod went away\r\n"},
           {"dropped connection", {"shell", "web"}, "cut", 0, 1,
            "Error: the session with " + host + " ended: the connection was lost\r\n"},
           {"SIGTERM", {"shell", "web"}, "", SIGTERM, 1,
            "Interrupted: the session has ended; commands it ran may have taken effect.\r\n"},
           {"SIGHUP", {"shell", "web"}, "", SIGHUP, 1,
            "Interrupted: the session has ended; commands it ran may have taken effect.\r\n"},
           // Its default action ends the process, with no core: vesk is not dumpable.
           {"SIGQUIT", {"shell", "web"}, "", SIGQUIT, 128 + SIGQUIT, ""},
       }) {
    SCOPED_TRACE(c.name);
    // Must be in place before vesk starts, since it strikes while the session is being opened.
    if (c.fault == "cut") platform.Inject("/api/v1/shell", sandbox::Fault::Of(sandbox::Fault::Kind::Cut));
    std::vector<std::string> argv{VeskBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto t = Pty::Start(argv, envOf(platform));
    const std::string before = t->Settings();
    if (c.signal != 0) {
      // Waits for the prompt so that the console is already raw when the signal arrives; sent
      // earlier, there might be nothing to restore.
      ASSERT_TRUE(t->Expect("$ ")) << t->Output();
      t->Signal(c.signal);
    }
    RunResult r = t->Wait();
    // A process ended by a signal is reported as 128 plus its number: SIGQUIT is 3, so 131.
    // SIGTERM and SIGHUP are handled by vesk and give 1.
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_EQ(t->Settings(), before);
    // "\r\n": the line went through the restored output processing.
    if (!c.message.empty()) {
      // Before the settings are restored, a "\n" would reach the screen without its "\r", so
      // matching "\r\n" also checks that the message comes after the restoring.
      EXPECT_THAT(r.out, HasSubstr(c.message));
    }
  }
}

TEST(TerminalE2E, ExecAnnouncesTheContainerOnATerminalOnly) {
  Sandbox platform;
  auto t = Pty::Start({VeskBinary(), "exec", "--image", "busybox", "--", "echo", "hi"}, envOf(platform));
  ASSERT_TRUE(t->Expect("Starting busybox as run-")) << t->Output();
  // Written before raw mode, so the terminal adds its own "\r" to the "\r\n".
  ASSERT_TRUE(t->Expect("...\r\r\nhi\r\n")) << ::testing::PrintToString(t->Output());
  EXPECT_EQ(t->Wait().exitCode, 0);

  // The platform's values cannot drive the terminal.
  auto odd = Pty::Start({VeskBinary(), "exec", "--image", "busy\x1b]0;x\abox", "--", "echo", "hi"}, envOf(platform));
  ASSERT_TRUE(odd->Expect("Starting busy^[]0;x^Gbox as run-")) << ::testing::PrintToString(odd->Output());
  // Only the announcement matters in this run, so its exit code is not looked at.
  odd->Wait();

  RunResult piped = runVesk({"exec", "--image", "busybox", "--", "echo", "hi"}, envOf(platform));
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, "hi\n");
  // Through pipes the announcement is dropped altogether, not moved to standard error, so a script
  // sees nothing but the command's own output.
  EXPECT_EQ(piped.err, "");
}

TEST(TerminalE2E, FromAPipeInputFlowsAndEndsWithEof) {
  Sandbox platform;
  // The input has no newline at the end, which shows that the bytes go both ways unchanged and
  // that nothing is held back waiting for a full line.
  RunResult r = runVesk({"shell", "web", "--", "cat"}, envOf(platform), "abc\nxyz");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "abc\nxyz");
  auto texts = sessionTexts(platform, "/api/v1/shell");
  ASSERT_EQ(texts.size(), 2u);  // the request and "eof": no resize without a terminal
  // Sent when standard input ends; this is how the remote cat learns that it can finish. The input
  // itself is not among the text messages.
  EXPECT_EQ(texts[1], R"({"type":"eof"})");
  json::Value req = requestOf(platform, "/api/v1/shell");
  // cols and rows are left out, as there is no window to measure.
  EXPECT_THAT(keysOf(req), ::testing::ElementsAre("command", "service_id", "track_id", "tty"));
  EXPECT_EQ(json::Encode(*req.Field("tty")), "false");
}

// The words after -- are small commands that the sandbox plays out. An exit status from 0 to 255
// becomes vesk's own, and anything that is not a plain exit is explained on standard error.
TEST(TerminalE2E, RemoteOutcomes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  Sandbox platform;
  const std::string host = platform.Address();
  // The large and negative statuses are picked for how they would be cut: 256, 65536 and -256 have
  // 8 low bits of zero, and 4294967296 is 2^32, zero in 32 bits as well. Passed on as they are,
  // they would look like success, so each has to give 1 and a message. In the same way -1 would
  // turn into 255.
  for (const Case& c : std::vector<Case>{
           {{"shell", "web", "--", "echo", "hello", "there"}, 0, "hello there\n", ""},
           {{"shell", "web", "--", "both"}, 0, "to stdout\n", "to stderr\n"},
           {{"shell", "web", "--", "exit", "3"}, 3, "", ""},
           {{"exec", "--image", "busybox", "--", "exit", "7"}, 7, "", ""},
           {{"shell", "web", "--", "exit", "0"}, 0, "", ""},
           {{"shell", "web", "--", "exit", "255"}, 255, "", ""},
           // No exit status of 8 bits says these: never a success.
           {{"shell", "web", "--", "exit", "256"}, 1, "", "Error: the remote command exited with 256\n"},
           {{"exec", "--image", "busybox", "--", "exit", "65536"}, 1, "", "Error: the remote command exited with 65536\n"},
           {{"shell", "web", "--", "exit", "4294967296"}, 1, "", "Error: the remote command exited with 4294967296\n"},
           {{"shell", "web", "--", "exit", "-256"}, 1, "", "Error: the remote command exited with -256\n"},
           {{"shell", "web", "--", "exit", "-1"}, 1, "", "Error: the remote command exited with -1\n"},
           {{"shell", "web", "--", "fail", "no", "pod", "is", "running"}, 1, "", "Error: no pod is running\n"},
           {{"shell", "web", "--", "close", "1000"}, 0, "", ""},
           {{"shell", "web", "--", "close", "4001", "pod", "deleted"}, 1, "",
            "Error: the session with " + host +
                " ended: the server closed the connection with status 4001: pod deleted\n"},
           {{"shell", "web", "--", "garbage"}, 0, "survived\n", ""},
           {{"shell", "web", "--", "ls", "-la"}, 127, "", "sandbox: ls: command not found\n"},
       }) {
    SCOPED_TRACE(Join(c.args, " "));
    RunResult r = runVesk(c.args, envOf(platform));
    EXPECT_EQ(r.exitCode, c.code);
    // The two streams are compared separately: the "both" case fails if the remote standard error
    // is mixed into the output.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(TerminalE2E, RequestsCarryWhatTheCommandLineSays) {
  Sandbox platform;
  // 127 is the sandbox's answer to a command it does not know; the test only needs the request
  // that was recorded on the way.
  ASSERT_EQ(runVesk({"shell", "web", "--", "ls", "-la"}, envOf(platform)).exitCode, 127);
  json::Value shell = requestOf(platform, "/api/v1/shell");
  // What follows -- goes over as a list, word for word, so -la is not taken for a flag of vesk.
  EXPECT_EQ(json::Encode(*shell.Field("command")), R"(["ls","-la"])");

  // One service and one track: both defaults, and no command.
  ASSERT_EQ(runVesk({"shell", "--", "echo"}, envOf(platform, "blog")).exitCode, 0);
  // Runs after the one with echo because requestOf reads the last session: this request is the one
  // that must have no "command".
  ASSERT_EQ(runVesk({"shell"}, envOf(platform, "blog")).exitCode, 0);
  json::Value alone = requestOf(platform, "/api/v1/shell");
  EXPECT_THAT(keysOf(alone), ::testing::ElementsAre("service_id", "track_id", "tty"));

  ASSERT_EQ(runVesk({"shell", "web", "--pod", "web-1", "--container", "nginx", "--track", "staging", "--", "echo"},
                    envOf(platform))
                .exitCode,
            0);
  json::Value pod = requestOf(platform, "/api/v1/shell");
  EXPECT_EQ(pod.Field("pod")->text, "web-1");
  EXPECT_EQ(pod.Field("container")->text, "nginx");
  // shell ran on the default track, so a different id shows that --track staging was followed.
  EXPECT_NE(pod.Field("track_id")->text, shell.Field("track_id")->text);

  RunResult r = runVesk({"exec", "--image", "mariadb:11", "--service", "web", "--size", "huge", "--", "mariadb",
                         "-h", "db", "--user=root"},
                        envOf(platform));
  // Here too the sandbox does not know the command; 127 shows that the session itself worked.
  EXPECT_EQ(r.exitCode, 127) << r.err;
  json::Value exec = requestOf(platform, "/api/v1/exec");
  EXPECT_THAT(keysOf(exec), ::testing::ElementsAre("command", "image", "service_id", "size", "track_id", "tty"));
  EXPECT_EQ(json::Encode(*exec.Field("command")), R"(["mariadb","-h","db","--user=root"])");
  EXPECT_EQ(exec.Field("size")->text, "huge");  // the platform judges it
  // The name web leads to the same service id for exec as it does for shell.
  EXPECT_EQ(exec.Field("service_id")->text, shell.Field("service_id")->text);

  ASSERT_EQ(runVesk({"exec", "--image", "busybox", "--", "echo"}, envOf(platform)).exitCode, 0);
  // Without the flags, service_id and size are absent from the request and not sent empty. The
  // track is sent even so, from the default.
  EXPECT_THAT(keysOf(requestOf(platform, "/api/v1/exec")), ::testing::ElementsAre("command", "image", "track_id", "tty"));
}

// All of these are usage errors with exit code 2, found before a session is opened.
TEST(TerminalE2E, CommandLinesThatAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string app;
    // Ends with its own newline, so the usage line follows directly in the comparison below.
    std::string err;
  };
  Sandbox platform;
  // Some strings are split in two, as in "busy\xff" "box", because a hex escape runs on over each
  // hex digit that follows: the b of box and the 0 of db0 would become part of it.
  for (const Case& c : std::vector<Case>{
           {{"shell", "web", "ls"}, "shop", "Error: give one service, then -- and the command\n"},
           {{"exec", "busybox"}, "shop", "Error: put the command after --, e.g. vesk exec --image busybox -- sh\n"},
           {{"exec", "busybox", "--", "sh"}, "shop",
            "Error: put the command after --, e.g. vesk exec --image busybox -- sh\n"},
           {{"exec", "--", "sh"}, "shop", "Error: missing required flags: --image\n"},
           {{"shell"}, "shop", "Error: missing required flags: --service\n"},
           {{"exec", "--image", "busy\xff" "box", "--", "sh"}, "shop",
            "Error: --image is not valid UTF-8: \"busy\\xffbox\"\n"},
           {{"exec", "--image", "busybox", "--size", "x\xc3"}, "shop",
            "Error: --size is not valid UTF-8: \"x\\xc3\"\n"},
           {{"shell", "web", "--pod", "db\xfe" "0"}, "shop", "Error: --pod is not valid UTF-8: \"db\\xfe0\"\n"},
           {{"shell", "web", "--container", "\x80"}, "shop", "Error: --container is not valid UTF-8: \"\\x80\"\n"},
           {{"shell", "web", "--", "rm", "bad\xffname"}, "shop",
            "Error: the command after -- is not valid UTF-8: \"bad\\xffname\"\n"},
       }) {
    SCOPED_TRACE(Join(c.args, " "));
    RunResult r = runVesk(c.args, envOf(platform, c.app));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err + "Run with --help for usage.\n");
  }
  // The requests are not cleared between the cases, so one check at the end covers them all.
  EXPECT_TRUE(platform.RequestsTo("/api/v1/shell").empty());
  EXPECT_TRUE(platform.RequestsTo("/api/v1/exec").empty());
}

// Shell and exec each depend on a tool in the platform's catalog. Each round removes one of them
// and expects an error that names the host and the tool.
TEST(TerminalE2E, APlatformWithoutTheTerminalTools) {
  for (std::string_view tool : {"run_shell_command", "run_container"}) {
    SCOPED_TRACE(tool);
    // Starts from the sandbox's full catalog and takes out one entry, so everything else the
    // command looks up is still found.
    auto doc = sandbox::Json::Parse(sandbox::Server::SampleCatalog());
    ASSERT_TRUE(doc.has_value());
    for (auto& [key, value] : doc->Members()) {
      if (key != "tools") continue;
      std::erase_if(value.Items(), [&](const sandbox::Json& t) { return t.Str("name") == tool; });
    }
    sandbox::Options options;
    options.catalog = doc->Dump();
    // The catalog is handed over when the sandbox is built, so each tool needs a sandbox of its
    // own.
    Sandbox platform(options);
    std::vector<std::string> args = tool == "run_container" ? std::vector<std::string>{"exec", "--image", "busybox"}
                                                            : std::vector<std::string>{"shell", "web"};
    RunResult r = runVesk(args, envOf(platform));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Format("Error: {} has no {}; it may run an older Vesk\n", platform.Address(), tool));
  }
}

// Refusals in the order of the steps below: a bad token, a token without the permission, a 403
// from the server and a host that is gone. The last one stops the server, so nothing that needs it
// can follow.
TEST(TerminalE2E, RefusedHandshakes) {
  Sandbox platform;
  const std::string host = platform.Address();
  // Looked up with the good token before anything is refused. A command line made of ids lets the
  // runs below get as far as the handshake.
  shopIds ids = idsOf(platform);
  // The track is looked up last and with the app's id, so it stands for the whole chain of
  // lookups.
  ASSERT_FALSE(ids.track.empty());
  std::vector<std::string> byID = {"shell", ids.service, "--track", ids.track, "--app", ids.app, "--", "echo", "ok"};

  // A fixed token refused: tried once more as it is, then reported.
  RunResult bogus = runVesk(byID, platform.Env({{"VESK_TOKEN", "bogus"}}));
  EXPECT_EQ(bogus.exitCode, 3);
  EXPECT_EQ(bogus.err,
            "Error: the access token is not valid\n"
            "The token in VESK_TOKEN was refused; it may have expired or been disconnected.\n");
  auto tries = platform.RequestsTo("/api/v1/shell");
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[0].authorization, "Bearer bogus");
  EXPECT_EQ(tries[1].authorization, "Bearer bogus");

  // A token without the permission, answered with a problem document.
  platform.AddToken("reader", {"orgs:read", "apps:read"});
  // Drops the two tries above, so the count below shows that a missing permission, unlike a 401,
  // is not tried again.
  platform.ClearRequests();
  RunResult reader = runVesk({"shell", "web"}, platform.Env({{"VESK_TOKEN", "reader"}, {"VESK_ORG", "acme"}, {"VESK_APP", "shop"}}));
  EXPECT_EQ(reader.exitCode, 4);
  EXPECT_EQ(reader.err, "Error: permission denied: the token in VESK_TOKEN was not given deploys:write.\n"
                        "Give its agent deploys:write under Agents at " + host + "/settings/agents.\n");
  EXPECT_EQ(platform.RequestsTo("/api/v1/shell").size(), 1u);

  // Here the server gives its own reason, so vesk passes that on without the advice about the
  // token's permissions.
  platform.ReplyProblem("/api/v1/exec", 403, "forbidden", "terminals are switched off for acme", 1);
  RunResult off = runVesk({"exec", "--image", "busybox"}, envOf(platform));
  EXPECT_EQ(off.exitCode, 4);
  EXPECT_EQ(off.err, "Error: permission denied: terminals are switched off for acme\n");

  // A host that does not answer, with the catalog from the cache.
  platform.Server().Stop();
  RunResult away = runVesk(byID, platform.Env({{"VESK_TOKEN", kToken}}));
  EXPECT_EQ(away.exitCode, 1);
  // The start and the reason are matched separately because the text between them is not fixed
  // here.
  EXPECT_THAT(away.err, ::testing::StartsWith("Error: reaching " + host + ": dial tcp "));
  EXPECT_THAT(away.err, HasSubstr("connection refused"));
}

TEST(TerminalE2E, TheStoredSignInIsRefreshedOnceAfterA401) {
  Sandbox platform;
  ASSERT_EQ(runVesk({"login"}, platform.Env()).exitCode, 0);
  // No VESK_TOKEN, so the sign-in stored by login is used; a fixed token could not be refreshed.
  Environment env = platform.Env({{"VESK_ORG", "acme"}, {"VESK_APP", "shop"}});

  // Refuses only the first handshake; the second, with the new token, goes through.
  platform.FailWith("/api/v1/shell", 401, 1);
  RunResult healed = runVesk({"shell", "web", "--", "echo", "ok"}, env);
  EXPECT_EQ(healed.exitCode, 0) << healed.err;
  EXPECT_EQ(healed.out, "ok\n");
  EXPECT_EQ(platform.TokenRequests("refresh_token").size(), 1u);
  auto tries = platform.RequestsTo("/api/v1/shell");
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_NE(tries[0].authorization, tries[1].authorization);

  platform.ClearRequests();
  // Now the retry is refused as well. vesk has to stop after the second try and report it, or it
  // would go on refreshing for as long as the server says 401.
  platform.FailWith("/api/v1/shell", 401, 2);
  RunResult refused = runVesk({"shell", "web", "--", "echo", "ok"}, env);
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.err, "Error: the sandbox was told to answer /api/v1/shell with 401\n");
  EXPECT_EQ(platform.RequestsTo("/api/v1/shell").size(), 2u);
}

TEST(TerminalE2E, ASilentConnectionIsLost) {
  Sandbox platform;
  platform.Inject("/api/v1/shell", sandbox::Fault::Of(sandbox::Fault::Kind::Mute));
  // Shortens the waits so that the test takes a fraction of a second: with a ping every 20 ms,
  // about ten fit into the 200 ms of silence after which the connection counts as lost.
  // runInProcess takes these settings as an argument.
  InProcessSettings quick;
  quick.terminalPing = 20ms;
  quick.terminalSilence = 200ms;
  RunResult r = runInProcess({"shell", "web"}, envOf(platform), "", quick);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: the session with " + platform.Address() + " ended: the connection was lost\n");
}

// The process holds the sign-in's tokens: SIGQUIT, whose default is to
// dump core, must not write them to a file in the working directory.
TEST(TerminalE2E, AQuitLeavesNoCoreDump) {
  if (UnderRunner()) GTEST_SKIP() << "core dumps are the system's own under a runner";
  Sandbox platform;
  const std::string dir = platform.HomeDir() + "/work";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  RunOptions o;
  o.dir = dir;
  // The shell lifts the limit on core files, which would otherwise hide a dump, and then replaces
  // itself with vesk through exec. So vesk keeps the same process id, and the signal below reaches
  // it and not a shell around it. The binary's path arrives as $0.
  auto p = Process::Start({"/bin/sh", "-c", "ulimit -c unlimited && exec \"$0\" exec --image busybox -- hold",
                           VeskBinary()},
                          envOf(platform), "input", o);
  for (int i = 0; i < 2000; i++) {
    auto s = platform.RequestsTo("/api/v1/exec");
    // An entry can appear before its message has arrived, so the body must be filled too. The wait
    // lasts up to 2000 * 5 ms, about ten seconds.
    if (!s.empty() && !s.back().body.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  p->Signal(SIGQUIT);
  RunResult r = p->Wait();
  // 131: the signal did end the process by its default action, so the empty directory below is not
  // due to vesk having caught it.
  EXPECT_EQ(r.exitCode, 128 + SIGQUIT) << r.err;
  EXPECT_EQ(namesIn(dir), std::set<std::string>{});
}

// The one-off container was asked for: it may be starting already.
TEST(TerminalE2E, AnInterruptEndsASessionThatNeverStarted) {
  Sandbox platform;
  // "hold" keeps the sandbox from starting the command, so the signal arrives while vesk is still
  // waiting for the session to open.
  auto p = startVesk({"exec", "--image", "busybox", "--", "hold"}, envOf(platform), "input");
  // Until the sandbox has the request, the session is not open yet.
  for (int i = 0; i < 2000; i++) {
    auto s = platform.RequestsTo("/api/v1/exec");
    if (!s.empty() && !s.back().body.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  p->Signal(SIGINT);
  RunResult r = p->Wait();
  EXPECT_EQ(r.exitCode, 1);
  // The message does not promise that nothing happened, because the request had already reached
  // the platform.
  EXPECT_EQ(r.err, "Interrupted: the session has ended; commands it ran may have taken effect.\n");
  // No input goes to a process that has not started.
  EXPECT_EQ(sessionTexts(platform, "/api/v1/exec").size(), 1u);
}

}  // namespace
}  // namespace vesk::e2e
