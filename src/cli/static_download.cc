// `vesk static download`: one version of a static site as a zip, streamed
// from the platform into a file that replaces its target only once it is
// whole (or to standard output), never held in memory.
#include <ostream>

#include "base/codec.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/options.h"
#include "cli/resolver.h"
#include "cli/app.h"
#include "cli/progress.h"
#include "cli/site.h"
#include "cmdline/command.h"
#include "json/value.h"
#include "net/http.h"
#include "net/media_type.h"
#include "os/files.h"
#include "render/render.h"
#include "sdk/sdk.h"

namespace vesk::cli {

namespace {

// The most that is kept of a failed answer's body, 1 MiB.
constexpr size_t kProblemBody = size_t(1) << 20;

struct downloadOptions {
  std::string track;
  int64_t version = 0;
  std::string out;
};

// Gives 0, read as an unknown size, when the header is missing or holds anything but digits. The
// result feeds the progress line and is not compared with the bytes received.
uint64_t contentLength(const net::Response& head) {
  std::string v = head.Get("Content-Length");
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

Status runDownload(App& app, const Context& ctx, const downloadOptions& opts, const std::vector<std::string>& args) {
  // Asks for the client first, so that its error is reported before any name is looked up.
  if (auto api = app.client(); !api) return api.error();
  resolver names(app);
  json::Value input = json::Value::Object();
  if (args.size() == 1) input.Set("app_id", json::Value::String(args[0]));
  VESK_ASSIGN_OR_RETURN(std::string appID, names.appID(ctx, input));
  input.Set("app_id", json::Value::String(appID));
  std::vector<std::pair<std::string, std::string>> query;
  if (!opts.track.empty()) {
    input.Set("track_id", json::Value::String(opts.track));
    VESK_RETURN_IF_ERROR(names.resolve(ctx, "track_id", input));
    // The resolver works on the input object in place, so the track is read back from there
    // instead of from the option.
    query.emplace_back("track_id", input.Field("track_id")->text.str());
  }
  // A version of zero or less adds no parameter and leaves the choice to the platform.
  if (opts.version > 0) query.emplace_back("version", std::to_string(opts.version));
  std::string target = "/api/v1/apps/" + EscapePathSegment(appID) + "/static-files.zip";
  // Already in ascending order of name: track_id, version.
  for (size_t i = 0; i < query.size(); i++) {
    target += (i == 0 ? "?" : "&") + query[i].first + "=" + EscapeQuery(query[i].second);
  }

  const bool toStdout = opts.out == "-";
  std::string name;
  std::optional<os::AtomicWriter> file;
  uint64_t written = 0;
  const render::Form form = app.options().form;
  const bool human = form == render::Form::Table;
  // Progress needs a file as the target, the table form and a terminal on stderr; machine forms
  // and piped output get none.
  progressLine line(app.Stderr, !toStdout && human && app.StderrIsTerminal && app.StderrIsTerminal());
  const auto started = progressLine::Clock::now();
  uint64_t total = 0;
  // Opens the target at the first piece of a 200 body, so a refused request creates no file. The
  // name is --out, else the one in Content-Disposition, else "site.zip". Later calls return at
  // once because file is set by then.
  auto open = [&](const net::Response& head) -> Status {
    if (toStdout || file) return Ok();
    name = opts.out;
    if (name.empty()) name = net::AttachmentName(head.Get("Content-Disposition"));
    if (name.empty()) name = "site.zip";
    total = contentLength(head);
    VESK_ASSIGN_OR_RETURN(os::AtomicWriter w, os::AtomicWriter::Create(pathIn(app, name), 0644));
    file.emplace(std::move(w));
    return Ok();
  };
  auto onBody = [&](const net::Response& head, std::string_view piece) -> Status {
    VESK_RETURN_IF_ERROR(open(head));
    if (toStdout) {
      app.Stdout->write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (app.Stdout->bad()) return Error::New("writing to stdout: write error");
    } else {
      VESK_RETURN_IF_ERROR(file->Write(piece));
    }
    written += piece.size();
    line.Update([&] { return "Downloading " + name + ": " + transferText(written, total, progressLine::Clock::now() - started); });
    return Ok();
  };
  VESK_ASSIGN_OR_RETURN(net::Response answer, fetch(app, ctx, target, onBody));
  // Other statuses never reached onBody, so nothing was opened; the kept start of the body goes
  // into the error.
  if (answer.status != 200) return Error::Of(sdk::problemFrom(answer, app.host() + target));
  if (toStdout) {
    app.Stdout->flush();
    if (app.Stdout->bad()) return Error::New("writing to stdout: write error");
    return Ok();
  }
  VESK_RETURN_IF_ERROR(open(answer));  // an empty body opened nothing yet
  // An error on the way returns before this line, so an incomplete download is never committed.
  VESK_RETURN_IF_ERROR(file->Commit());
  // The progress line goes away before the result is printed.
  line.Clear();
  if (form == render::Form::JSON || form == render::Form::YAML) {
    json::Value record = json::Value::Object();
    record.Append("bytes", json::Value::Number(std::to_string(written)));
    record.Append("file", json::Value::String(name));
    return app.print(json::Encode(record));
  }
  if (form == render::Form::Name) {
    *app.Stdout << name << "\n";
  } else {
    *app.Stdout << Format("Downloaded {} ({}).\n", name, mebibytes(written));
  }
  app.Stdout->flush();
  return Ok();
}

}  // namespace

// Works in at most two attempts that share the send lambda. Bytes of an answer that is not 200
// stay away from onBody, so a first attempt refused with 401 leaves the caller's sink untouched
// and the second can start from its first byte.
Result<net::Response> fetch(App& app, const Context& ctx, const std::string& pathAndQuery,
                            const std::function<Status(const net::Response& head, std::string_view piece)>& onBody) {
  // The run's own token source: VESK_TOKEN, else the stored sign-in.
  VESK_ASSIGN_OR_RETURN(sdk::Client * api, app.client());
  std::shared_ptr<sdk::TokenSource> tokens = api->Tokens ? api->Tokens : std::make_shared<sdk::StaticToken>();
  VESK_ASSIGN_OR_RETURN(std::string token, tokens->Token(ctx));
  // The kept body and the sink's error belong to one attempt, so nothing of a refused first answer
  // shows up in the second.
  auto send = [&](const std::string& bearer) -> Result<net::Response> {
    std::string failed;  // the start of a failed answer's body
    std::optional<Error> sinkErr;
    net::Request req;
    req.method = "GET";
    req.url = app.host() + pathAndQuery;
    req.headers = {{"Authorization", "Bearer " + bearer}, {"User-Agent", app.userAgent()}};
    // Streamed, so no limit on memory applies; the time limit still does.
    req.maxBody = SIZE_MAX;
    req.onBody = [&](const net::Response& head, std::string_view piece) -> Status {
      if (head.status != 200) {
        // Takes no more than the room left: with 1000000 bytes kept, a piece of 65536 adds 48576.
        // The inner min keeps the unsigned subtraction from wrapping. Once full, further pieces
        // are dropped but still accepted, so the answer is read to its end.
        failed.append(piece.substr(0, std::min(piece.size(), kProblemBody - std::min(kProblemBody, failed.size()))));
        return Ok();
      }
      Status st = onBody(head, piece);
      // Kept aside because Send's own error would be wrapped as a failure to reach the host;
      // checked first below, it returns to the caller as it was.
      if (!st) sinkErr = st.error();
      return st;
    };
    auto answer = app.http().Send(ctx, req);
    if (sinkErr) return *sinkErr;
    if (!answer) return Error::Wrap(Format("reaching {}: {}", app.host(), answer.error().Text()), answer.error());
    // The body went through the callback, so its start is put back for the caller to build an
    // error from.
    if (answer->status != 200) answer->body = std::move(failed);
    return answer;
  };
  VESK_ASSIGN_OR_RETURN(net::Response first, send(token));
  if (first.status != 401) return first;
  auto fresh = tokens->Refresh(ctx, token);
  if (!fresh) {
    // Without a way to refresh, the platform's 401 is the more useful answer and is returned; any
    // other refresh failure is reported itself.
    if (fresh.error().Is(sdk::errCannotRefresh)) return first;
    return fresh.error();
  }
  // This answer is final, even if it is another 401.
  return send(*fresh);
}

std::unique_ptr<cmdline::Command> staticDownloadCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("download [app]", "Download the files of a static website as a zip");
  cmd->longHelp =
      "Download the files of one version of a static website app as a zip: by default the newest files,\n"
      "which may still be deploying, else the version the track runs.\n"
      "\n"
      "Permission: deploys:read";
  cmd->example =
      "  vesk static download\n"
      "  vesk static download shop --track production --version 3 --out site.zip\n"
      "  vesk static download --out - > site.zip";
  cmd->args = cmdline::MaximumNArgs(1);
  // The flags write through raw pointers into this object, so the action shares its ownership and
  // keeps it alive until the command runs. The app is held by reference and must outlive the
  // command.
  auto opts = std::make_shared<downloadOptions>();
  cmd->Flags().StringVar(&opts->track, "track", 0, "", "the track, by name or id (default: the app's primary track)");
  cmd->Flags().Int64Var(&opts->version, "version", 0, 0,
                        "the version number, from vesk deploys list (default: the newest files)");
  cmd->Flags().StringVar(&opts->out, "out", 0, "",
                         "where to write the zip, or - for stdout (default: the file name Vesk gives it)");
  cmd->action = [&app, opts](cmdline::Command& c, const std::vector<std::string>& args) {
    return runDownload(app, c.Ctx(), *opts, args);
  };
  return cmd;
}

}  // namespace vesk::cli
