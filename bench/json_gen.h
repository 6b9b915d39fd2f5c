// A realistic list result for the JSON benchmarks: the kind of body a list
// tool returns (ids, names, timestamps, small nested objects, numbers,
// strings with escapes and non-ASCII text), compact as the platform sends it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk::bench {

// Appends whole items until the text has at least `bytes` bytes, so the result runs over by part
// of an item and the closing text. A size of 10 or less gives an empty list, as the opening alone
// is 10 bytes. The generator state is local with a fixed seed, so a call does not depend on
// earlier ones.
inline std::string JSONListResult(size_t bytes) {
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&] {
    // An xorshift step; the state must never be zero, or it would stay zero.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto hex = [&](int n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) s += kHex[next() % 16];
    return s;
  };
  auto uuid = [&] { return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12); };
  auto stamp = [&] {
    char buf[40];
    uint64_t r = next();
    // Splits one draw into all the fields; days stop at 28 so that the date is valid in any month.
    // For r = 100 it gives 2024-05-08T03:03:02.002Z.
    snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", int(r % 12 + 1), int(r / 13 % 28 + 1),
             int(r / 29 % 24), int(r / 31 % 60), int(r / 37 % 60), int(r / 41 % 1000));
    return std::string(buf);
  };
  static const char* const kWords[] = {"shop", "api", "worker", "frontend", "billing", "search", "cron", "auth"};
  static const char* const kStatus[] = {"running", "stopped", "deploying", "failed"};
  std::string out = "{\"items\":[";
  out.reserve(bytes + 4096);
  for (int i = 0; out.size() < bytes; i++) {
    if (i > 0) out += ',';
    std::string name = std::string(kWords[next() % 8]) + "-" + kWords[next() % 8] + "-" + std::to_string(i);
    out += "{\"id\":\"" + uuid() + "\",\"name\":\"" + name + "\",\"slug\":\"" + name + "\"";
    out += ",\"org\":{\"id\":\"" + uuid() + "\",\"name\":\"acme\"}";
    out += ",\"status\":\"" + std::string(kStatus[next() % 4]) + "\"";
    out += ",\"createdAt\":\"" + stamp() + "\",\"updatedAt\":\"" + stamp() + "\"";
    out += ",\"replicas\":" + std::to_string(next() % 10) + ",\"cpu\":0." + std::to_string(next() % 100);
    // Memory is 128 to 2048 in powers of two. The price has more digits than a double can hold, so
    // only a reader that keeps the number's text preserves it.
    out += ",\"memoryMb\":" + std::to_string(128 << (next() % 5)) + ",\"price\":12345678901234567890.25";
    out += ",\"labels\":{\"tier\":\"web\",\"team\":\"core\"}";
    out += ",\"tracks\":[{\"id\":\"" + uuid() + "\",\"name\":\"main\",\"url\":\"https://" + name +
           ".example.app\"},{\"id\":\"" + uuid() + "\",\"name\":\"staging\",\"url\":null}]";
    out += ",\"repoUrl\":\"https://git.example.com/acme/" + name + ".git\"";
    out += ",\"description\":\"Storefront \\\"web\\\" tier \xe2\x80\x94 serves <html> & assets\\n\"";
    out += ",\"lastDeploy\":null,\"public\":" + std::string(next() % 2 ? "true" : "false") + "}";
  }
  out += "],\"nextCursor\":null}";
  return out;
}

}  // namespace vesk::bench
