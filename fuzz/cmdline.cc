// The command line and shell completion on arbitrary words (the input
// split at NUL bytes), over a tree with groups, aliases, persistent and
// local flags of several types and a hidden command: parsing returns an
// outcome or an error, completion always answers, neither crashes. The
// words are also given to completion as the shells send them, with the
// hidden completion command in front.
#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/test_tree.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  std::vector<std::string> words;
  std::string_view in = fuzz::text(data, size);
  while (words.size() < 64) {
    size_t nul = in.find('\0');
    words.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  {
    cmdline::testing::Tree t;
    auto r = t.Run(words);
    if (!r.has_value()) FUZZ_CHECK(!r.error().Text().empty());
  }
  {
    cmdline::testing::Tree t;
    (void)t.root.Complete(words);
  }
  for (const char* request : {"__complete", "__completeNoDesc"}) {
    cmdline::testing::Tree t;
    std::vector<std::string> args{request};
    args.insert(args.end(), words.begin(), words.end());
    auto r = t.Run(args);
    FUZZ_CHECK(r.has_value());
    // The last line is the directive.
    const std::string out = t.out.str();
    FUZZ_CHECK(!out.empty() && out.back() == '\n' && out[out.rfind('\n', out.size() - 2) + 1] == ':');
  }
  return 0;
}
