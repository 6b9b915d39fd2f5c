// Small helpers for the end-to-end tests: what a run left on disk, and
// loopback ports.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "harness.h"
#include "json/value.h"

namespace vesk::e2e {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The permission bits of path; -1 when it does not exist.
inline int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

// Whether path has the permission bits mode. Under a runner only whether it
// exists: vesk.exe keeps owner-only files as a Windows access list (the os
// tests check it), and the bits wine shows for them say nothing of it.
inline ::testing::AssertionResult hasMode(const std::string& path, int mode) {
  int got = modeOf(path);
  if (got == -1) return ::testing::AssertionFailure() << path << " does not exist";
  if (UnderRunner() || got == mode) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " has mode 0" << std::oct << got << ", not 0" << mode;
}

// The names in dir; empty when it does not exist.
inline std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Sets the access and modification times of path to now + offset.
inline bool touch(const std::string& path, std::chrono::seconds offset) {
  auto t = std::chrono::system_clock::now() + offset;
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  timeval tv{secs.time_since_epoch().count(),
             long(std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count())};
  timeval both[2] = {tv, tv};
  return ::utimes(path.c_str(), both) == 0;
}

// A member of the credentials file's entry for host; empty when absent or
// when the file is not valid JSON.
inline std::string storedField(const std::string& credentialsPath, const std::string& host, const std::string& name) {
  auto doc = json::Parse(readFile(credentialsPath));
  if (!doc) return "";
  const json::Value* hosts = doc->Field("hosts");
  const json::Value* entry = hosts != nullptr ? hosts->Field(host) : nullptr;
  const json::Value* v = entry != nullptr ? entry->Field(name) : nullptr;
  return v != nullptr && v->IsString() ? v->text.str() : "";
}

// A loopback port that nobody listened on a moment ago. Another process
// may take it before it is used: only for a program that is started again
// on another port when it cannot listen. For an address that must refuse
// connections, use refusingPort.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A loopback port that refuses connections for as long as this lives: it is
// bound but never listened on, so no other test can take it meanwhile.
class refusingPort {
 public:
  refusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~refusingPort() { ::close(fd_); }
  refusingPort(const refusingPort&) = delete;
  refusingPort& operator=(const refusingPort&) = delete;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace vesk::e2e
