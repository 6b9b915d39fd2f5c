// --dir and --out of the static-site tools: packing a directory into the
// publishing tool's input, the report of a publish, and the fetched file
// written where the user asked.
#include "cli/site.h"

#include <cerrno>
#include <ostream>

#include "base/codec.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/progress.h"
#include "cmdline/command.h"
#include "json/decode.h"
#include "json/value.h"
#include "os/files.h"
#include "os/site_fs.h"
#include "render/render.h"
#include "sdk/sdk.h"

namespace vesk::cli {

namespace {

// The error's type matters: packSite passes a usageError from the walk on unchanged and wraps any
// other.
Error usage(std::string message) { return Error::Of(usageError{std::move(message)}); }

// A request smaller than this is over before a progress line could help.
constexpr uint64_t kProgressFrom = uint64_t(1) << 20;

// css/site.css gives site.css; a path without a slash is its own last part. The result is a view
// into path and must not outlive it.
std::string_view lastPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether the output form is the human one: no --json, -q, and -o empty,
// "table" or "human".
bool humanForm(const App& app) { return app.options().form == render::Form::Table; }

// The result as a record. A fault of its members says where it was read;
// text that is not JSON comes back as it is.
Status decodeResult(std::string_view body, std::span<const json::Field> fields) {
  auto st = json::Decode(body, "result", fields, /*nullRecord=*/false);
  if (!st && st.error().As<json::DecodeError>() != nullptr) {
    return Error::Wrap("reading the result: " + st.error().Text(), st.error());
  }
  return st;
}

// Leaves files empty, so a caller that needs to know whether there were files must ask first.
json::Value objectOf(siteFiles& files) {
  json::Value out = json::Value::Object();
  // Moved over one at a time, so the site is held about once, not twice.
  while (!files.empty()) {
    auto node = files.extract(files.begin());
    out.Append(node.key(), json::Value::String(node.mapped()));
  }
  return out;
}

// The line goes to stderr, so that is the stream that must be a terminal; an unset
// StderrIsTerminal counts as no.
bool progressWanted(const App& app) {
  return humanForm(app) && app.StderrIsTerminal && app.StderrIsTerminal();
}

Status writeFetched(App& app, const std::string& out, std::string_view body) {
  // Optionals tell an absent member from an empty one: empty content is an empty file and is
  // written as such, without a look at contentBase64.
  std::optional<std::string> content, encoded;
  const json::Field fields[] = {{"content", &content}, {"contentBase64", &encoded}};
  VESK_RETURN_IF_ERROR(decodeResult(body, fields));
  std::string bytes;
  if (content) {
    bytes = std::move(*content);
  } else if (encoded) {
    auto decoded = Base64Decode(*encoded);
    if (!decoded) {
      return Error::Wrap(Format("the file came back as invalid base64: {}", decoded.error().Text()), decoded.error());
    }
    bytes = std::move(*decoded);
  }
  // An empty out and "-" both mean stdout. Any other path goes through pathIn, so a relative one
  // starts at app.dir.
  if (!out.empty() && out != "-") return os::WriteFile(pathIn(app, out), bytes, 0644);
  app.Stdout->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the test, since a buffered write may fail only at the flush.
  app.Stdout->flush();
  if (app.Stdout->bad()) return Error::New("writing to stdout: write error");
  return Ok();
}

}  // namespace

// With app.dir set to /work, public becomes /work/public, while /srv/public stays as it is. The
// parts are only joined; the result is not checked for existence.
std::string pathIn(const App& app, const std::string& path) {
  if (app.dir.empty() || HasPrefix(path, "/")) return path;
  return app.dir + "/" + path;
}

// typed is the directory as the user wrote it and serves the messages; path is what gets read. The
// first fault ends the walk, and no partial site is returned.
Result<packedSite> packSite(const std::string& typed, const std::string& path,
                            const std::function<void(int files, uint64_t bytes)>& progress) {
  auto reading = [&](const Error& cause) {
    return Error::Of(usageError{Format("reading {}: {}", typed, cause.Text())}, cause);
  };
  auto info = os::Stat(path);
  if (!info) return reading(info.error());
  if (info->kind != os::FileKind::Directory) return usage(Format("{} is not a directory", typed));
  // The root is resolved through its links because within compares it with resolved targets. If
  // the root were left as a link, targets inside the directory would seem to lie outside it.
  auto absolute = os::Absolute(path);
  if (!absolute) return reading(absolute.error());
  auto root = os::RealPath(*absolute);
  if (!root) return reading(root.error());

  packedSite site;
  siteLimits limits(typed);
  Status walked = os::Walk(*root, [&](const std::string& rel, const os::FileInfo& entry) -> Result<os::WalkStep> {
    switch (siteEntryRule(lastPart(rel), entry.kind == os::FileKind::Directory)) {
      case siteEntry::SkipDir: return os::WalkStep::SkipDir;
      // Enter needs no step of its own: the walk goes down into a directory unless it is told
      // SkipDir.
      case siteEntry::Enter:
      case siteEntry::Skip: return os::WalkStep::Continue;
      case siteEntry::File: break;
    }
    // Sent as JSON, such names would all become one name with U+FFFD in it.
    if (!ValidUTF8(rel)) return usage(Format("{} is not a valid UTF-8 name: rename it", Quote(rel)));
    std::string file = *root + (*root == "/" ? "" : "/") + rel;
    os::FileInfo target = entry;
    if (entry.kind == os::FileKind::Link) {
      // Resolved to the end, so a chain of links is judged by its last target. The file keeps the
      // link's own name in the site, while its content comes from the target.
      auto resolved = os::RealPath(file);
      if (!resolved) return usage(Format("{} is a link that leads nowhere", rel));
      if (!within(*root, *resolved)) return usage(Format("{} links to {}, outside {}", rel, *resolved, typed));
      file = *resolved;
      // entry describes the link itself, so kind and size are read anew for the checks below.
      VESK_ASSIGN_OR_RETURN(target, os::Stat(file));
      if (target.kind == os::FileKind::Directory) {
        return usage(Format("{} is a link to a directory; copy the directory into {} instead", rel, typed));
      }
    }
    if (target.kind != os::FileKind::Regular) return usage(Format("{} is not a regular file", rel));
    // The size is counted before the content is read, so a file that Add refuses is never loaded.
    VESK_RETURN_IF_ERROR(limits.Add(rel, target.size));
    // The user's own files, which anybody may rewrite in place meanwhile:
    // copied, never mapped, and refused if they change while being read.
    VESK_ASSIGN_OR_RETURN(auto read, os::ReadUnchanged(file));
    if (!read) return os::pathError("open", file, ENOENT);  // gone since it was listed
    std::string_view content = read->data;
    // Counts the bytes on disk, not those sent: Base64 turns every 3 bytes into 4 characters.
    site.bytes += content.size();
    if (isSiteText(rel, content)) {
      site.text.emplace(rel, std::string(content));
    } else {
      site.base64.emplace(rel, Base64Encode(content));
    }
    if (progress) progress(limits.Files(), site.bytes);
    return os::WalkStep::Continue;
  });
  // Usage errors from the walk go out as they are. Others, such as a read error, get the typed
  // directory in front and become usage errors with the cause kept.
  if (!walked) {
    if (walked.error().As<usageError>() != nullptr) return walked.error();
    return reading(walked.error());
  }
  if (!hasSiteIndex(site.text, site.base64)) {
    return usage(Format("{}: a site needs an {} or exactly one .html file at the top", typed, "index.html"));
  }
  return site;
}

Status printPublished(App& app, const catalog::Tool* tool, std::string_view body) {
  std::string appName, trackName, status, message, url;
  std::optional<int64_t> version;
  const json::Field appFields[] = {{"name", &appName}};
  const json::Field trackFields[] = {{"name", &trackName}};
  const json::Field fields[] = {
      {"app", json::Field::Read([&](json::Decoder& d) { d.Record("app", appFields); })},
      {"track", json::Field::Read([&](json::Decoder& d) { d.Record("track", trackFields); })},
      {"status", &status},
      {"message", &message},
      {"url", &url},
      {"version", &version},
  };
  VESK_RETURN_IF_ERROR(decodeResult(body, fields));
  const std::string place = Format("{} in {}", appName, trackName);
  const bool human = humanForm(app);
  // The other forms print the whole result even when the deployment failed; the error below still
  // makes the command fail.
  if (!human) VESK_RETURN_IF_ERROR(app.printFor(tool, body));
  if (status == "failed") {
    if (message.empty()) return Error::New("the version did not deploy");
    return Error::New(Format("the files of {} did not deploy: {}", place, message));
  }
  if (!human) return Ok();
  std::ostream& out = *app.Stdout;
  if (status == "deployed") {
    // Version 3 without a url gives "Published v3 of web in main."
    out << "Published " << (version ? Format("v{} of ", *version) : "") << place
        << (url.empty() ? "." : " at " + url + ".") << "\n";
  } else if (status == "superseded") {
    out << Format("Newer files replaced these in {} before they went live.\n", place);
  } else {
    // Any status not named above ends here, so one this code does not know is reported as still
    // deploying.
    out << Format("The files of {} are still deploying; vesk static files {} shows their version once they are live.\n",
                  place, appName);
  }
  out.flush();
  return Ok();
}

toolExtension publishExtension(App& app, cmdline::Command& cmd) {
  toolExtension ext;
  auto dir = std::make_shared<std::string>();
  cmd.Flags().StringVar(dir.get(), "dir", 0, "",
                        "a directory to publish: its text files go in files, every other file in files-base64");
  cmd.example += "\n  vesk static set --dir ./public";
  ext.before = [&app, dir](json::Value& input) -> Status {
    if (dir->empty()) return Ok();
    if (input.Field("files") != nullptr || input.Field("files_base64") != nullptr) {
      return usage("give the files either with --dir or with --files and --files-base64, not both");
    }
    // Shared because the sending callback below still uses it after this function has returned.
    auto line = std::make_shared<progressLine>(app.Stderr, progressWanted(app));
    auto site = packSite(*dir, pathIn(app, *dir), [&](int files, uint64_t bytes) {
      line->Update([&] {
        return Format("Packing {}: {} {}, {}", *dir, files, files == 1 ? "file" : "files", mebibytes(bytes));
      });
    });
    // Cleared before the error is returned, so that its message does not land on a leftover
    // progress line.
    line->Clear();
    if (!site) return site.error();
    // An empty group is left out of the input. At least one is filled, because packSite refuses a
    // site without an index page.
    if (!site->text.empty()) input.Set("files", objectOf(site->text));
    if (!site->base64.empty()) input.Set("files_base64", objectOf(site->base64));
    if (line->Enabled()) {
      VESK_ASSIGN_OR_RETURN(sdk::Client * api, app.client());
      const auto started = progressLine::Clock::now();
      // Only the publishing call is large; the lookups of names before it
      // are over too soon to be worth a line.
      api->sending = [line, started](uint64_t sent, uint64_t total) {
        if (total == 0) return line->Clear();
        // A total of 1048575 bytes shows no line, 1048576 does.
        if (total < kProgressFrom) return;
        line->Update([&] { return "Sending " + transferText(sent, total, progressLine::Clock::now() - started); });
      };
    }
    return Ok();
  };
  ext.print = [&app](std::string_view body) -> Result<bool> {
    // Takes the callback off the client again, so that later calls do not draw the progress line.
    if (auto api = app.client(); api.has_value()) (*api)->sending = nullptr;
    const catalog::Tool* tool = app.catalog() ? app.catalog()->Tool("set_static_files") : nullptr;
    VESK_RETURN_IF_ERROR(printPublished(app, tool, body));
    return true;
  };
  return ext;
}

toolExtension fetchedFileExtension(App& app, cmdline::Command& cmd) {
  toolExtension ext;
  auto out = std::make_shared<std::string>();
  cmd.Flags().StringVar(out.get(), "out", 0, "", "write the file here instead of to stdout");
  cmd.example += "\n  vesk static get css/site.css --out site.css";
  ext.print = [&app, out](std::string_view body) -> Result<bool> {
    // Without --out, the bare content goes to stdout only in the human form; in the others, false
    // is returned with nothing written. With --out, the file is written whatever the form.
    if (out->empty() && !humanForm(app)) return false;
    VESK_RETURN_IF_ERROR(writeFetched(app, *out, body));
    return true;
  };
  return ext;
}

}  // namespace vesk::cli
