// Runs whole commands in-process against a scripted platform: fresh
// directories, captured streams, a minimal environment.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/run_in_process.h"
#include "net/http.h"

namespace vesk::cli::testing {

// Answers by path: "GET /api/v1/tools", "POST /api/v1/tools/<name>".
class Platform : public net::HttpClient {
 public:
  using Handler = std::function<net::Response(const net::Request&)>;
  // Keyed by method, a space and the path, as Send looks them up; assigning the same key again
  // replaces the earlier answer.
  std::map<std::string, Handler> routes;
  std::vector<net::Request> requests;

  Result<net::Response> Send(const Context&, const net::Request& req) override {
    // Recorded before the route lookup, so a request that ends in the 404 below is still in the
    // list.
    requests.push_back(req);
    std::string path = req.url.substr(req.url.find('/', req.url.find("://") + 3));
    auto it = routes.find(req.method + " " + path);
    if (it == routes.end()) {
      return net::Response{404, {{"Content-Type", "application/problem+json"}},
                           R"({"title":"Not Found","status":404,"detail":"no route )" + path + R"("})"};
    }
    return it->second(req);
  }
  void Reply(const std::string& tool, int status, std::string body) {
    std::vector<net::Header> headers = {{"Content-Type", status == 200 ? "application/json" : "application/problem+json"}};
    // The handler copies status, headers and body, so it stays valid after Reply returns and gives
    // the same answer to every call.
    routes["POST /api/v1/tools/" + tool] = [=](const net::Request&) { return net::Response{status, headers, body}; };
  }
  void Catalog(std::string body) {
    routes["GET /api/v1/tools"] = [body](const net::Request&) {
      return net::Response{200, {{"Content-Type", "application/json"}, {"ETag", "\"v1\""}}, body};
    };
  }
  // The requests to one tool, in order.
  std::vector<net::Request> Calls(const std::string& tool) const {
    std::vector<net::Request> out;
    for (const auto& r : requests) {
      // The slash before the name is part of the match, so asking for "app" does not pick up calls
      // to "get_app".
      if (r.url.size() >= tool.size() && r.url.ends_with("/api/v1/tools/" + tool)) out.push_back(r);
    }
    return out;
  }
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using RunResult = InProcessResult;

// State lives as long as the harness, so a second Run sees the files, recorded requests and opened
// addresses of the first.
class Harness {
 public:
  Harness() {
    std::random_device random;
    for (int i = 0; i < 100 && root.empty(); i++) {
      auto p = std::filesystem::temp_directory_path() / ("vesk-cli-test-" + std::to_string(random()));
      std::error_code ec;
      // create_directory returns false for a directory that already exists, so a name in use leads
      // to another try and root is one this harness made.
      if (std::filesystem::create_directory(p, ec)) root = p.generic_string();
    }
    env["VESK_HOST"] = "http://127.0.0.1:9";
    env["VESK_CONFIG_DIR"] = root + "/config";
    env["VESK_CACHE_DIR"] = root + "/cache";
    env["HOME"] = root;
  }
  ~Harness() { std::filesystem::remove_all(root); }

  RunResult Run(std::vector<std::string> args, std::string stdinText = "") {
    InProcessRun run;
    run.args = std::move(args);
    run.stdinText = std::move(stdinText);
    run.commit = "abc123";
    // An unset variable and an empty one look alike to the command. The map is read at each
    // lookup, so a test can change env between runs.
    run.getenv = [this](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
    run.http = &platform;
    run.openBrowser = [this](std::string_view url) {
      opened.emplace_back(url);
      return Status();
    };
    run.terminal = terminal;
    run.now = [this] { return now; };
    run.gitRemote = [this] { return remote; };
    return runInProcess(run);
  }

  std::string root;
  std::map<std::string, std::string> env;
  Platform platform;
  bool terminal = false;
  std::string remote;
  std::vector<std::string> opened;
  // Stands still until a test moves it, which lets a test age stored data without waiting.
  Clock::time_point now = Clock::now();
};

}  // namespace vesk::cli::testing
