// Static sites end to end: publishing a directory with --dir, writing a
// fetched file with --out, and downloading a site as a zip, with the bad
// input and broken answers each must survive without writing anywhere
// but the working directory or --out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "json/value.h"
#include "pseudo_terminal.h"
#include "support.h"

namespace vesk::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The leading newline ends the error line before it, so a test appends this straight to the
// message; a message that already ends in a newline would give an empty line and fail the exact
// comparison.
constexpr const char* kUsageHint = "\nRun with --help for usage.\n";
// Names the app most tests work on. with() adds these flags unless it is given another list, so a
// command that must run without them, such as the one in the clone, is written out in full.
const std::vector<std::string> kBlog = {"--org", "acme", "--app", "blog"};

// Takes args by value, so the caller's list stays as it was, and appends at the end. Nested calls
// build up in order: with(with({"static", "set"}, {"-q"})) gives static set -q --org acme --app
// blog.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more = kBlog) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The parents are made first because writeFile only opens a stream, which cannot create
// directories and would write nothing. An existing file is replaced.
void put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  writeFile(path, content);
}

// A file of `size` bytes that takes no room on disk.
void sparse(const std::string& path, uint64_t size) {
  // resize_file needs a file that exists, so an empty one is made first. The bytes it adds read
  // back as zeros.
  put(path, "");
  fs::resize_file(path, size);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A body that does
// not parse marks the test as failed, with the body as the message, and the caller goes on with a
// null value.
json::Value bodyOf(const RecordedRequest& r) {
  auto v = json::Parse(r.body);
  EXPECT_TRUE(v.has_value()) << r.body;
  return v.has_value() ? std::move(*v) : json::Value::Null();
}

// Takes a pointer so that the result of Field can be passed straight in: an object that is not
// there gives an empty list. The keys keep the order of the body, so comparing with a vector
// checks the order in which the files were sent as well.
std::vector<std::string> keysOf(const json::Value* object) {
  std::vector<std::string> keys;
  if (object == nullptr) return keys;
  for (const auto& m : object->members) keys.push_back(m.key.str());
  return keys;
}

// A missing object, a missing key and a value that is not a string all give "<absent>", so a file
// that was not sent cannot be mistaken for one sent with empty content.
std::string member(const json::Value& v, std::string_view object, std::string_view key) {
  const json::Value* o = v.Field(object);
  const json::Value* m = o != nullptr ? o->Field(key) : nullptr;
  return m != nullptr && m->IsString() ? m->text.str() : "<absent>";
}

// googletest builds a new fixture for each test, so each has its own sandbox, and scripts, canned
// replies and recorded requests cannot leak from one test to the next. Within one test they do
// carry over, which is why several tests clear or reset them between steps.
class StaticE2E : public ::testing::Test {
 protected:
  // Signs in through VESK_TOKEN. A test of the stored sign-in has to use platform.Env() instead,
  // without the token.
  Environment env() const { return platform.Env({{"VESK_TOKEN", kToken}}); }
  // Only builds the path; nothing is created until a test puts a file there. The missing-directory
  // check relies on that.
  std::string site(const std::string& rel = "site") const { return platform.Root() + "/" + rel; }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    // Packing 50 MiB under a sanitizer on a busy machine can take a while;
    // the limit only guards against a run that never ends.
    options.timeout = std::max(options.timeout, std::chrono::milliseconds(std::chrono::minutes(5)));
    // std::max raised the limit to five minutes but keeps a longer one from the caller. The empty
    // string is the run's standard input.
    return runVesk(args, env(), "", std::move(options));
  }
  // Runs with dir as the working directory, which is where a download without --out and a relative
  // --out end up.
  RunResult runIn(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions o;
    o.dir = dir;
    return run(args, o);
  }
  // Asks vesk itself for the id, so each call starts a process and adds requests to the sandbox's
  // record. Any failure gives an empty id, and the path built from it then matches no download.
  std::string blogID() {
    RunResult r = run({"apps", "get", "blog", "--org", "acme", "--json"});
    auto v = json::Parse(r.out);
    return v.has_value() && v->Field("id") != nullptr ? v->Field("id")->text.str() : "";
  }
  // Runs vesk through blogID on each call, so tests that need the path more than once keep it in a
  // constant, taken before they clear the recorded requests.
  std::string zipPath() { return "/api/v1/apps/" + blogID() + "/static-files.zip"; }
  // Can be called again: an existing directory is kept with its files. A test that needs it empty
  // removes it first.
  std::string workDir() {
    std::string d = platform.Root() + "/work";
    fs::create_directories(d);
    return d;
  }

  Sandbox platform;
};

// One tree holds a file for each outcome: sent as text, sent as base64, or left out. Leading dots
// alone do not decide it, since .well-known and .htaccess are sent while .git and .cache are not.
// Nor does the content alone: .htaccess is plain ASCII and is still expected in base64.
TEST_F(StaticE2E, PublishesADirectoryWithTextBase64AndWhatIsLeftOut) {
  const std::string dir = site();
  put(dir + "/index.html", "<!doctype html><h1>Hi & welcome</h1>\n");
  put(dir + "/css/site.css", "body{}\n");
  put(dir + "/img/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  // The length is given because the last of the 9 bytes is a NUL; built from the literal alone,
  // the string would stop after 8 and the base64 below would differ.
  put(dir + "/img/logo.png", std::string("\x89PNG\r\n\x1a\n\0", 9));
  put(dir + "/notes.txt", "caf\xff");  // not UTF-8: goes as base64
  put(dir + "/.htaccess", "Options -Indexes\n");
  put(dir + "/.well-known/security.txt", "Contact: a@b\n");
  put(dir + "/.git/HEAD", "ref: refs/heads/main\n");
  put(dir + "/.cache/x.html", "<p>cached</p>");
  put(dir + "/.DS_Store", "junk");
  put(dir + "/img/Thumbs.db", "junk");
  fs::create_symlink(dir + "/css/site.css", dir + "/alias.css");  // inside: sent under its own name

  RunResult r = run(with({"static", "set", "--dir", dir}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Published v4 of Blog in main at https://site-blog-acme.apps.sandbox.test.\n");
  EXPECT_EQ(r.err, "");
  auto calls = platform.RequestsTo("set_static_files");
  // Stops here when the count is wrong, because calls[0] is read next.
  ASSERT_THAT(calls, SizeIs(1));
  json::Value in = bodyOf(calls[0]);
  // Files come in byte order of their paths, so ".well-known" precedes the letters. The junk
  // files, .git and .cache must be in neither list; comparing whole lists catches any that slip
  // in.
  EXPECT_EQ(keysOf(in.Field("files")),
            (std::vector<std::string>{".well-known/security.txt", "alias.css", "css/site.css", "img/logo.svg",
                                      "index.html"}));
  EXPECT_EQ(keysOf(in.Field("files_base64")), (std::vector<std::string>{".htaccess", "img/logo.png", "notes.txt"}));
  EXPECT_EQ(member(in, "files", "alias.css"), "body{}\n");
  EXPECT_EQ(member(in, "files", "index.html"), "<!doctype html><h1>Hi & welcome</h1>\n");
  // 9 bytes make exactly 12 base64 characters, so there is no padding.
  EXPECT_EQ(member(in, "files_base64", "img/logo.png"), "iVBORw0KGgoA");
  // "caf" encodes to Y2Fm, and the lone 0xff byte left over to /w==.
  EXPECT_EQ(member(in, "files_base64", "notes.txt"), "Y2Fm/w==");

  // What was published is what a fetch gives back, byte for byte.
  const std::string out = platform.Root() + "/logo.png";
  RunResult got = run(with({"static", "get", "img/logo.png", "--out", out}));
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(readFile(out), std::string("\x89PNG\r\n\x1a\n\0", 9));
}

// Each case builds its own directory, runs static set on it, and expects exit code 2, the exact
// message, an empty standard output and no publish request.
TEST_F(StaticE2E, BadSitesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    // Gets a path that does not exist yet, so it can make a directory there or, as in the "not a
    // directory" case, a plain file.
    std::function<void(const std::string& dir)> make;
    std::string error;  // {dir} stands for the directory
    std::vector<std::string> more = {};
  };
  // Gives a case a valid index page, so that the fault it adds is the only one to report. The page
  // is 10 bytes long, which the size cases count on.
  auto index = [](const std::string& d) { put(d + "/index.html", "<h1>x</h1>"); };
  std::vector<Case> cases = {
      {"link outside",
       [&](const std::string& d) {
         index(d);
         // The target lies beside the site, still inside the sandbox's root. The expected message
         // uses the canonical root because the link's target is reported resolved, which differs
         // when the temporary directory is itself reached through a link.
         put(platform.Root() + "/secret.txt", "s");
         fs::create_symlink(platform.Root() + "/secret.txt", d + "/leak.txt");
       },
       "leak.txt links to " + fs::canonical(platform.Root()).string() + "/secret.txt, outside {dir}"},
      {"link nowhere",
       [&](const std::string& d) {
         index(d);
         fs::create_symlink(d + "/missing", d + "/broken.css");
       },
       "broken.css is a link that leads nowhere"},
      {"link to a directory",
       [&](const std::string& d) {
         index(d);
         put(d + "/real/a.css", "a");
         fs::create_symlink(d + "/real", d + "/alias");
       },
       "alias is a link to a directory; copy the directory into {dir} instead"},
      {"a pipe",
       [&](const std::string& d) {
         index(d);
         // A failed ASSERT in a lambda leaves only the lambda: the case is marked as failed, but
         // the loop still runs vesk on the half-made directory.
         ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
       },
       "fifo is not a regular file"},
      {"a socket",
       [&](const std::string& d) {
         index(d);
         // A short relative path: socket addresses are limited to 108 bytes.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // Relative to the directory the test process itself runs in, since bind resolves the path
         // from there.
         std::string p = fs::relative(d + "/sock").string();
         // Strictly less, to leave room for the NUL that strcpy writes after the path.
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::strcpy(a.sun_path, p.c_str());
         // bind is what creates the socket's entry in the directory. The entry stays after the
         // descriptor is closed, so vesk finds a socket that nobody holds open.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
         ::close(fd);
       },
       "sock is not a regular file"},
      {"names that are not UTF-8",
       [&](const std::string& d) {
         index(d);
         // Two bad names pin down which one is reported: the one with 0xfe, the lower byte,
         // although it is created second.
         put(d + "/bad\xffname.txt", "a");
         put(d + "/bad\xfename.txt", "b");
       },
       "\"bad\\xfename.txt\" is not a valid UTF-8 name: rename it"},
      {"two pages, no index",
       [&](const std::string& d) {
         // With two pages and no index.html there is no telling which is the front page; a single
         // page at the top would be accepted, as PublishOutcomes shows.
         put(d + "/a.html", "a");
         put(d + "/b.html", "b");
       },
       "{dir}: a site needs an index.html or exactly one .html file at the top"},
      {"index only below the top",
       [&](const std::string& d) { put(d + "/docs/index.html", "a"); },
       "{dir}: a site needs an index.html or exactly one .html file at the top"},
      {"a file one byte over 25 MiB",
       [&](const std::string& d) {
         index(d);
         // 25 MiB is 25 * 1048576 = 26214400 bytes, so this is one too many. Rounded to one
         // decimal it still reads 25.0, hence the odd-looking message.
         sparse(d + "/video.mp4", 26214401);
       },
       "video.mp4 is 25.0 MiB; a file can be at most 25.0 MiB"},
      {"a total one byte over 50 MiB",
       [&](const std::string& d) {
         index(d);
         sparse(d + "/a.bin", 26214400);
         // 10 bytes of index.html + 26214400 + 26214391 = 52428801, one more than 50 MiB. Neither
         // file is over the limit for a single file, so only the total can be refused.
         sparse(d + "/b.bin", 26214400 - 9);
       },
       "the files in {dir} add up to more than 50.0 MiB, the most a site may have"},
      {"5001 files",
       [&](const std::string& d) {
         index(d);
         // 5000 small files and index.html make 5001.
         for (int i = 0; i < 5000; i++) put(d + "/f/" + std::to_string(i) + ".txt", "x");
       },
       "{dir} holds more than 5000 files, the most a site may have"},
      {"--dir with --files", [&](const std::string& d) { index(d); },
       "give the files either with --dir or with --files and --files-base64, not both", {"--files", "a.txt=x"}},
      {"not a directory", [&](const std::string& d) { put(d, "plain file"); }, "{dir} is not a directory"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Wine shows vesk.exe a Linux link as what it leads to and a FIFO or a
    // socket as a file: Windows' own links are for a run on Windows. Its
    // names are UTF-16, which vesk.exe reads as valid UTF-8 whatever they are.
    if (UnderRunner() && (c.name.rfind("link ", 0) == 0 || c.name == "a pipe" || c.name == "a socket" ||
                          c.name == "names that are not UTF-8")) {
      continue;
    }
    // The index gives each case a fresh directory, so nothing made for one case is seen by the
    // next.
    const std::string dir = site("bad" + std::to_string(i));
    c.make(dir);
    // Without this, the check for no publish request would look at the earlier cases too and could
    // not tell which one sent something.
    platform.ClearRequests();
    RunResult r = run(with(with({"static", "set", "--dir", dir}, c.more)));
    std::string want = c.error;
    // Puts the directory in for each "{dir}", 5 being the length of that mark. The search starts
    // over after each replacement, so the loop ends only because the path itself does not contain
    // "{dir}".
    for (size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Error: " + want + kUsageHint);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(platform.RequestsTo("set_static_files"), IsEmpty());
  }
  // site() makes no directory, so the path is really missing. This message names the path twice,
  // which is why it does not fit the table above.
  RunResult missing = run(with({"static", "set", "--dir", site("nope")}));
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err, "Error: reading " + site("nope") + ": stat " + site("nope") +
                             ": no such file or directory" + kUsageHint);
}

// The other side of the limits in BadSitesAreRefusedBeforeAnythingIsSent: the same sizes and
// counts, each exactly at the limit, have to be accepted.
TEST_F(StaticE2E, LimitsAreInclusive) {
  // Exactly 5000 files, and exactly 50 MiB with a file of exactly 25 MiB.
  const std::string dir = site();
  put(dir + "/index.html", "<h1>x</h1>");
  // One index page, 4997 small files and the two large ones make 5000.
  for (int i = 0; i < 4997; i++) put(dir + "/f/" + std::to_string(i) + ".txt", "x");
  sparse(dir + "/a.bin", 26214400);
  // The 10 bytes of index.html and the 4997 one-byte files are taken off the second large file, so
  // the total is 2 * 26214400 = 52428800 bytes. Changing the page or the count above means
  // changing this too.
  sparse(dir + "/b.bin", 26214400 - 10 - 4997);
  RunResult r = run(with({"static", "set", "--dir", dir, "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json::Value in = bodyOf(platform.RequestsTo("set_static_files").at(0));
  // The 4997 .txt files and index.html go as text, the two .bin files as base64: 5000 together, so
  // none was dropped on the way.
  EXPECT_THAT(keysOf(in.Field("files")), SizeIs(4998));
  EXPECT_THAT(keysOf(in.Field("files_base64")), SizeIs(2));
}

// Runs the same publish against different final states. Only "failed" gives exit code 1; a version
// that was superseded or is still building counts as success and is explained on standard output.
TEST_F(StaticE2E, PublishOutcomes) {
  const std::string dir = site();
  put(dir + "/about.html", "<h1>about</h1>");  // a single top-level page is an index
  struct Case {
    // The status the sandbox ends the publish with, and the message beside it. A failure without a
    // message falls back to a general sentence.
    sandbox::PublishScript script;
    std::vector<std::string> more;
    int exitCode;
    std::string out, err;
  };
  std::vector<Case> cases = {
      {{"superseded", ""}, {}, 0, "Newer files replaced these in Blog in main before they went live.\n", ""},
      {{"building", ""}, {}, 0,
       "The files of Blog in main are still deploying; vesk static files Blog shows their version once they are live.\n",
       ""},
      {{"failed", "index.html: bad gateway"}, {}, 1, "",
       "Error: the files of Blog in main did not deploy: index.html: bad gateway\n"},
      {{"failed", ""}, {}, 1, "", "Error: the version did not deploy\n"},
      {{"deployed", ""}, {"-q"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.status + " " + c.script.message);
    // Set again before each run, so a case does not depend on the script of the one before.
    platform.Server().ScriptPublish(c.script);
    RunResult r = run(with(with({"static", "set", "--dir", dir}, c.more)));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    if (c.more.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // A failed version in a machine form: the result first, then the error.
  platform.Server().ScriptPublish({"failed", "no space"});
  RunResult j = run(with({"static", "set", "--dir", dir, "-o", "json"}));
  EXPECT_EQ(j.exitCode, 1);
  EXPECT_THAT(j.out, HasSubstr("\"status\": \"failed\""));
  EXPECT_EQ(j.err, "Error: the files of Blog in main did not deploy: no space\n");

  // Without a version and a url.
  platform.Reply("set_static_files",
                 R"({"app":{"name":"Blog"},"track":{"name":"main"},"status":"deployed"})");
  RunResult bare = run(with({"static", "set", "--dir", dir}));
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(bare.out, "Published Blog in main.\n");
}

TEST_F(StaticE2E, FetchedFileOutput) {
  // Raw bytes in the default form, the JSON result with -o json, raw again with --out -.
  RunResult raw = run(with({"static", "get", "css/site.css"}));
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out, "body { font-family: sans-serif; }\n");
  RunResult asJSON = run(with({"static", "get", "css/site.css", "-o", "json"}));
  ASSERT_EQ(asJSON.exitCode, 0) << asJSON.err;
  EXPECT_THAT(asJSON.out, StartsWith("{\n  \"path\": \"css/site.css\""));
  RunResult dash = run(with({"static", "get", "images/logo.png", "--out", "-", "-o", "json"}));
  ASSERT_EQ(dash.exitCode, 0) << dash.err;
  // 8 bytes of PNG signature, 4 of length and the 4 of IHDR make 16. The length is spelled out
  // because there are NULs in the middle. The bytes come out raw although -o json is given as
  // well: --out - wins.
  EXPECT_EQ(dash.out, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));

  // --out, relative to the working directory, replaces an earlier file whole.
  const std::string work = workDir();
  put(work + "/site.css", "an older, longer copy of the file\n");
  RunResult out = runIn(work, with({"static", "get", "css/site.css", "--out", "site.css"}));
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(readFile(work + "/site.css"), "body { font-family: sans-serif; }\n");
  // The target is the only name left, so no temporary file stays behind.
  EXPECT_EQ(namesIn(work), std::set<std::string>{"site.css"});

  // A broken answer leaves the earlier file as it was.
  platform.Reply("get_static_file", R"({"path":"x.png","contentBase64":"not base64!"})");
  // Byte 3 of "not base64!" is the space, the first character outside the base64 alphabet, which
  // is the position the error must give. The site.css checked afterwards is the one fetched by the
  // step above.
  RunResult bad = runIn(work, with({"static", "get", "x.png", "--out", "site.css"}));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "Error: the file came back as invalid base64: illegal base64 data at input byte 3\n");
  EXPECT_EQ(readFile(work + "/site.css"), "body { font-family: sans-serif; }\n");
  EXPECT_EQ(namesIn(work), std::set<std::string>{"site.css"});
}

// The server suggests the file name, so it must not choose the directory or a hidden file. Only
// the last part of a path is kept, whether divided by / or \, and a name that starts with a dot,
// cannot be parsed or is absent becomes site.zip.
TEST_F(StaticE2E, DownloadNamesTheFileSafely) {
  struct Case {
    // Two kinds of empty: nullopt leaves the sandbox's own header in place, which gives
    // blog-v3.zip, while an empty string sends no header.
    std::optional<std::string> disposition;
    std::string file;
  };
  std::vector<Case> cases = {
      {std::nullopt, "blog-v3.zip"},
      {"attachment; filename=\"../../climb.zip\"", "climb.zip"},
      {"attachment; filename=\"..\\\\..\\\\win\\\\back.zip\"", "back.zip"},
      {"attachment; filename*=UTF-8''caf%C3%A9.zip", "caf\xc3\xa9.zip"},
      {"attachment; filename=.bashrc", "site.zip"},
      {"attachment; filename=\"unclosed", "site.zip"},
      {"attachment", "site.zip"},
      {"", "site.zip"},  // no header at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition.value_or("(default)"));
    const std::string work = workDir();
    // workDir keeps what earlier cases downloaded, so the directory is emptied for the exact list
    // of names below to hold.
    fs::remove_all(work);
    fs::create_directories(work);
    // Present in each case, so the one whose header asks for .bashrc has a real file it could
    // overwrite.
    put(work + "/.bashrc", "my shell\n");
    sandbox::DownloadScript s;
    s.disposition = c.disposition;
    platform.Server().ScriptDownload(s);
    RunResult r = runIn(work, with({"static", "download"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Downloaded " + c.file + " (0.0 MiB).\n");
    EXPECT_EQ(namesIn(work), (std::set<std::string>{".bashrc", c.file}));
    EXPECT_EQ(readFile(work + "/.bashrc"), "my shell\n");
    // A zip with entries begins with this signature, so the saved file is the archive and not an
    // error text.
    EXPECT_THAT(readFile(work + "/" + c.file), StartsWith("PK\x03\x04"));
  }
  EXPECT_FALSE(fs::exists(platform.Root() + "/climb.zip"));
}

TEST_F(StaticE2E, DownloadRequestAndOutputForms) {
  const std::string work = workDir();
  // Found before the loop because zipPath runs vesk, and those requests would otherwise land among
  // the ones being counted.
  const std::string path = zipPath();
  struct Case {
    std::vector<std::string> args;
    std::string target, out;
  };
  // Takes the id of the first track listed, which the case with --track main needs to be main.
  // When the list cannot be read it is empty, and that case fails on its target.
  const std::string trackID = [&] {
    RunResult r = run({"tracks", "list", "--org", "acme", "--app", "blog", "--json"});
    auto v = json::Parse(r.out);
    const json::Value* items = v.has_value() ? v->Field("items") : nullptr;
    return items != nullptr && !items->items.empty() ? items->items[0].Field("id")->text.str() : "";
  }();
  // A version of 0 or below adds no query, the same as leaving the flag out; only --version 3
  // reaches the server. The app can be the argument after download or come from --app.
  std::vector<Case> cases = {
      {{"static", "download", "blog", "--org", "acme"}, path, "Downloaded blog-v3.zip (0.0 MiB).\n"},
      {with({"static", "download", "--track", "main", "--version", "3"}), path + "?track_id=" + trackID + "&version=3",
       "Downloaded blog-v3.zip (0.0 MiB).\n"},
      {with({"static", "download", "--version", "0", "-q"}), path, "blog-v3.zip\n"},
      {with({"static", "download", "--version=-2", "-o", "name"}), path, "blog-v3.zip\n"},
      {with({"static", "download", "-o", "json"}), path, "{\n  \"bytes\": 428,\n  \"file\": \"blog-v3.zip\"\n}\n"},
      {with({"static", "download", "-o", "yaml", "--out", "named.zip"}), path, "bytes: 428\nfile: named.zip\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform.ClearRequests();
    RunResult r = runIn(work, c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    auto got = platform.RequestsTo(path);
    ASSERT_THAT(got, SizeIs(1));
    // RequestsTo matches on the path alone, so the query has to be compared here through the
    // target.
    EXPECT_EQ(got[0].target, c.target);
    EXPECT_EQ(got[0].authorization, std::string("Bearer ") + kToken);
    EXPECT_THAT(got[0].userAgent, StartsWith("vesk-cli/"));
  }
  // An unknown form is refused before anything is fetched.
  {
    platform.ClearRequests();
    RunResult r = runIn(work, with({"static", "download", "-o", "weird"}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(platform.RequestsTo(path), SizeIs(0));
  }
  // To standard output: the zip and nothing else, whatever -o says.
  RunResult dash = runIn(work, with({"static", "download", "--out", "-", "-o", "json"}));
  ASSERT_EQ(dash.exitCode, 0) << dash.err;
  // Compares with the blog-v3.zip that the loop above left in the working directory, so this step
  // must come after it. Its 428 bytes are the same count that the JSON and YAML cases report.
  EXPECT_EQ(dash.out, readFile(work + "/blog-v3.zip"));
  EXPECT_THAT(dash.out, SizeIs(428));
}

TEST_F(StaticE2E, DownloadFromTheClonesApp) {
  const std::string clone = platform.Root() + "/clone";
  fs::create_directories(clone);
  for (const std::vector<std::string>& git : {std::vector<std::string>{"/usr/bin/git", "init", "-q", clone},
                                              {"/usr/bin/git", "-C", clone, "remote", "add", "origin",
                                               "git@github.com:acme/blog.git"}}) {
    ASSERT_EQ(runProgram(git, platform.Env()).exitCode, 0);
  }
  // No --app here: the origin remote, acme/blog, is what points to the app.
  RunResult r = runIn(clone, {"static", "download", "--org", "acme"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded blog-v3.zip (0.0 MiB).\n");
  // zipPath asks for the app's id first, but on another path, so it does not add to this count.
  EXPECT_THAT(platform.RequestsTo(zipPath()), SizeIs(1));
}

// Three ways to fail after the command line was accepted: the connection breaks, the server
// refuses, the disk cannot take the file. After each, the earlier site.zip must still be there
// with no temporary file beside it.
TEST_F(StaticE2E, BrokenDownloadsLeaveTheEarlierFile) {
  const std::string work = workDir();
  put(work + "/site.zip", "my earlier copy");

  // Cut half-way.
  sandbox::DownloadScript cut;
  cut.cutAfter = 100;
  platform.Server().ScriptDownload(cut);
  RunResult r = runIn(work, with({"static", "download", "--out", "site.zip"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: reaching " + platform.Address() + ": "));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(work + "/site.zip"), "my earlier copy");
  EXPECT_EQ(namesIn(work), std::set<std::string>{"site.zip"});
  // Back to the default download; the script would otherwise stay in force.
  platform.Server().ScriptDownload({});

  // A 404 with a plain-text body of 300 bytes: cut to 200 and "...".
  const std::string path = zipPath();
  // The first 200 bytes are 150 a's and 50 b's, so a cut at the wrong place shows. The spaces and
  // the newline put around the text must be trimmed before the cut, or the counts would shift.
  std::string text = std::string(150, 'a') + std::string(150, 'b');
  platform.Reply(path, 404, "  " + text + "\n", "text/plain");
  RunResult missing = runIn(work, with({"static", "download", "--out", "site.zip"}));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Error: 127.0.0.1:" + std::to_string(platform.Port()) + " answered HTTP 404 " +
                             text.substr(0, 200) + "...\n");
  EXPECT_EQ(readFile(work + "/site.zip"), "my earlier copy");

  // A directory that cannot take the file.
  platform.Server().ClearReplies();
  RunResult nowhere = runIn(work, with({"static", "download", "--out", "no/such/dir.zip"}));
  EXPECT_EQ(nowhere.exitCode, 1);
  // The temporary file beside the target is what could not be made.
  EXPECT_THAT(nowhere.err, StartsWith("Error: open no/such/.dir.zip."));
  // The temporary name has a part that varies after ".dir.zip.", so only the start and the end of
  // the message can be compared.
  EXPECT_THAT(nowhere.err, ::testing::EndsWith(": no such file or directory\n"));
  EXPECT_EQ(namesIn(work), std::set<std::string>{"site.zip"});
}

TEST_F(StaticE2E, AnInterruptedDownloadLeavesTheEarlierFile) {
  const std::string work = workDir();
  put(work + "/site.zip", "my earlier copy");
  sandbox::DownloadScript slow;
  slow.generatedBytes = 8 << 20;
  // 8 MiB sent with pauses keeps the transfer going long enough for the signal to arrive in the
  // middle of it.
  slow.pause = std::chrono::milliseconds(20);
  platform.Server().ScriptDownload(slow);
  RunOptions o;
  o.dir = work;
  auto p = startVesk(with({"static", "download", "--out", "site.zip"}), env(), "", o);
  // Wait until the download is under way: its temporary file is there.
  for (int i = 0; i < 1000 && namesIn(work).size() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(namesIn(work).size(), 2u) << "the download never started";
  p->Signal(SIGINT);
  RunResult r = p->Wait();
  // Exit code 1 with a message, not a death by SIGINT: vesk catches the signal, which gives it the
  // chance to remove the temporary file checked for below.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cancelled; nothing was changed.\n");
  EXPECT_EQ(readFile(work + "/site.zip"), "my earlier copy");
  EXPECT_EQ(namesIn(work), std::set<std::string>{"site.zip"});
}

// Uses platform.Env(), without VESK_TOKEN, so that the sign-in stored by login is the one used,
// refused and refreshed.
TEST_F(StaticE2E, DownloadRefreshesAStoredSignInOnce) {
  ASSERT_EQ(runVesk({"login"}, platform.Env()).exitCode, 0);
  const std::string path = zipPath();
  const std::string work = workDir();
  // The final 1 limits the refusal to one request, so the retry with the new token gets the real
  // zip.
  platform.ReplyProblem(path, 401, "invalid_token", "the access token expired", 1);
  RunResult r = runVesk(with({"static", "download"}), platform.Env(), "", RunOptions{work});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded blog-v3.zip (0.0 MiB).\n");
  EXPECT_THAT(platform.TokenRequests("refresh_token"), SizeIs(1));
  auto sent = platform.RequestsTo(path);
  ASSERT_THAT(sent, SizeIs(2));
  // Different headers prove that the second request carried the refreshed token and was not a
  // plain repeat.
  EXPECT_NE(sent[0].authorization, sent[1].authorization);

  // With VESK_TOKEN the 401 is the answer: no second request.
  platform.ClearRequests();
  platform.ReplyProblem(path, 401, "invalid_token", "the access token is not valid", 1);
  // runIn passes VESK_TOKEN, which now takes the place of the stored sign-in. A fixed token cannot
  // be refreshed, so the refusal is final and gives exit code 3.
  RunResult fixed = runIn(work, with({"static", "download"}));
  EXPECT_EQ(fixed.exitCode, 3);
  EXPECT_EQ(fixed.err,
            "Error: the access token is not valid\n"
            "The token in VESK_TOKEN was refused; it may have expired or been disconnected.\n");
  EXPECT_THAT(platform.RequestsTo(path), SizeIs(1));
  EXPECT_THAT(platform.TokenRequests("refresh_token"), IsEmpty());
}

// Progress needs a terminal on standard error: a pseudo-terminal gives the run one.
TEST_F(StaticE2E, ProgressOnlyOnATerminal) {
  const std::string work = workDir();
  sandbox::DownloadScript slow;
  slow.generatedBytes = 3 << 20;
  slow.pause = std::chrono::milliseconds(5);
  platform.Server().ScriptDownload(slow);
  PtyOptions at;
  at.dir = work;
  // Pty::Start takes a whole argv, so the binary comes first here, unlike in run().
  auto tty = Pty::Start(with({VeskBinary(), "static", "download"}), env(), at);
  RunResult shown = tty->Wait();
  ASSERT_EQ(shown.exitCode, 0) << shown.out;
  // A carriage return and the erase-line sequence come before each update, so progress is redrawn
  // in place on one line.
  EXPECT_THAT(shown.out, HasSubstr("\r\x1b[KDownloading blog-v3.zip: "));
  EXPECT_THAT(shown.out, HasSubstr(" of 2.0 MiB"));
  // Cleared before the closing sentence.
  EXPECT_THAT(shown.out, HasSubstr("\r\x1b[KDownloaded blog-v3.zip (2.0 MiB).\r\n"));

  // Through a pipe, and in a machine form on a terminal: none.
  RunResult piped = runIn(work, with({"static", "download"}));
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  auto machine = Pty::Start(with({VeskBinary(), "static", "download", "-o", "json"}), env(), at);
  RunResult quiet = machine->Wait();
  ASSERT_EQ(quiet.exitCode, 0) << quiet.out;
  // Both output streams of a run on the pseudo-terminal arrive in out, so one search for the erase
  // sequence covers them.
  EXPECT_THAT(quiet.out, Not(HasSubstr("\x1b[K")));

  // A publish on a terminal shows its packing, and clears it.
  const std::string dir = site();
  put(dir + "/index.html", "<h1>x</h1>");
  put(dir + "/photo.jpg", std::string(3 << 20, 'j'));
  auto publish = Pty::Start(with({VeskBinary(), "static", "set", "--dir", dir}), env(), at);
  RunResult published = publish->Wait();
  ASSERT_EQ(published.exitCode, 0) << published.out;
  // The count after index.html alone: its 10 bytes round to 0.0 MiB, and photo.jpg is not yet
  // packed.
  EXPECT_THAT(published.out, HasSubstr("\r\x1b[KPacking " + dir + ": 1 file, 0.0 MiB"));
  EXPECT_THAT(published.out, HasSubstr("\r\x1b[KSending "));
  // Base64 turns 3 bytes into 4, so the 3 MiB photo makes a request of about 4.0 MiB.
  EXPECT_THAT(published.out, HasSubstr(" of 4.0 MiB"));
  EXPECT_THAT(published.out, HasSubstr("\r\x1b[KPublished v4 of Blog in main"));
}

}  // namespace
}  // namespace vesk::e2e
