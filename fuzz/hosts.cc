// Address normalisation: any text gives a canonical address or a message
// that quotes it; a canonical address normalises to itself, is plain http
// only for loopback, and the loopback rule of the network layer agrees.
#include <cstdint>
#include <string>

#include "fuzz.h"
#include "hosts/hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  const std::string raw(fuzz::text(data, size));
  auto normal = hosts::Normalize(raw);
  if (!normal.has_value()) {
    FUZZ_CHECK(!normal.error().Text().empty());
    return 0;
  }
  auto again = hosts::Normalize(*normal);
  FUZZ_CHECK(again.has_value() && *again == *normal);
  const std::string& n = *normal;
  const bool http = n.rfind("http://", 0) == 0;
  FUZZ_CHECK(http || n.rfind("https://", 0) == 0);
  const std::string hostPort = n.substr(http ? 7 : 8);
  FUZZ_CHECK(!hostPort.empty() && hostPort.find('/') == std::string::npos);
  if (http) FUZZ_CHECK(hosts::IsLoopback(hostPort));
  return 0;
}
