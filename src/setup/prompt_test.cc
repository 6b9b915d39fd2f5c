#include "setup/prompt.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "base/errors.h"

namespace vesk::setup {
namespace {

// Standard input typed by the test while the prompt runs: reads block
// until the test gives more, or closes it.
class Typing : public std::streambuf {
 public:
  void Type(std::string text) {
    std::lock_guard lock(mu_);
    pending_ += text;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    // One byte at a time, so no line is taken from the test before the
    // reader asks for it.
    current_ = pending_[0];
    pending_.erase(0, 1);
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool closed_ = false;
  char current_ = 0;
};

// A prompt over fixed input. Each test reads the input to its end before
// the prompt goes, so the reader is done with the stream by then.
struct Fixed {
  explicit Fixed(std::string input) : in(std::move(input)), ask(Context::Background(), in, out) {}
  void finish() { EXPECT_TRUE(ask.line("").error().Is(errCancelled)); }
  std::istringstream in;
  std::ostringstream out;
  prompt ask;
};

TEST(Prompt, LineTrimsAndKeepsALastLineWithoutBreak) {
  Fixed p("  web app \r\nlast");
  EXPECT_EQ(p.ask.line("Name? ").value(), "web app");
  EXPECT_EQ(p.ask.line("Again? ").value(), "last");
  auto ended = p.ask.line("More? ");
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().Is(errCancelled));
  EXPECT_EQ(p.out.str(), "Name? Again? More? \n");
}

TEST(Prompt, AskWithAndWithoutDefault) {
  Fixed p("\nshop\n\n");
  EXPECT_EQ(p.ask.ask("Name", "web").value(), "web");
  EXPECT_EQ(p.ask.ask("Name", "web").value(), "shop");
  EXPECT_EQ(p.ask.ask("Name", "").value(), "");
  EXPECT_EQ(p.out.str(), "Name [web]: Name [web]: Name: ");
  p.finish();
}

TEST(Prompt, ChooseIgnoresCaseAndAsksAgain) {
  Fixed p("PUBLIC\n\nsomewhere\ninternal\n");
  std::vector<std::string> values = {"internal", "public"};
  EXPECT_EQ(p.ask.choose("Reachability", values, "internal").value(), "public");
  EXPECT_EQ(p.ask.choose("Reachability", values, "internal").value(), "internal");
  EXPECT_EQ(p.ask.choose("Reachability", values, "internal").value(), "internal");
  EXPECT_EQ(p.out.str(),
            "Reachability (internal, public) [internal]: Reachability (internal, public) [internal]: "
            "Reachability (internal, public) [internal]: Answer one of internal, public.\n"
            "Reachability (internal, public) [internal]: ");
  p.finish();
}

TEST(Prompt, ChooseWithoutDefaultRefusesAnEmptyAnswerAndWithoutChoicesTakesAnything) {
  Fixed p("\nnano\nwhatever size\n");
  EXPECT_EQ(p.ask.choose("Size", {"nano", "small"}, "").value(), "nano");
  EXPECT_EQ(p.out.str(), "Size (nano, small): Answer one of nano, small.\nSize (nano, small): ");
  EXPECT_EQ(p.ask.choose("Size", {}, "small").value(), "whatever size");
  p.finish();
}

TEST(Prompt, PickByNumberOrTextAndCorrectsTheRest) {
  Fixed p("0\n4\nthird\n2\nSHOP\n\n");
  std::vector<std::string> items = {"acme", "shop", "Third"};
  EXPECT_EQ(p.ask.pick("Organization", items, 0).value(), 2u);
  EXPECT_EQ(p.out.str(),
            "Organization [1]: Answer a number from 1 to 3.\nOrganization [1]: Answer a number from 1 to 3.\n"
            "Organization [1]: ");
  EXPECT_EQ(p.ask.pick("Organization", items, 0).value(), 1u);
  EXPECT_EQ(p.ask.pick("Organization", items, 0).value(), 1u);
  EXPECT_EQ(p.ask.pick("Organization", items, 2).value(), 2u);
  p.finish();
}

TEST(Prompt, ReadsOneLineAheadAndAnInterruptEndsAWaitingQuestion) {
  static Typing typing;  // outlives the reader, which may stay in a read
  static std::istream in(&typing);
  std::ostringstream out;
  Context ctx = Context::Background().WithCancel();
  {
    prompt ask(ctx, in, out);
    // Typed before the question: it waits for that question.
    typing.Type("early\nsecond\nthird\n");
    EXPECT_EQ(ask.line("First? ").value(), "early");
    EXPECT_EQ(ask.line("Second? ").value(), "second");
    // The reader holds "third" ready, but an interrupt wins.
    std::thread interrupt([&] { ctx.Cancel(); });
    interrupt.join();
    auto st = ask.line("Third? ");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(errCancelled));
  }
  EXPECT_EQ(out.str(), "First? Second? Third? \n");
  typing.Close();
}

TEST(Prompt, AnInterruptWhileTheReaderIsBlocked) {
  static Typing typing;
  static std::istream in(&typing);
  std::ostringstream out;
  Context ctx = Context::Background().WithCancel();
  prompt ask(ctx, in, out);
  // Nothing is typed: the reader stays blocked in its read.
  std::thread interrupt([&] { ctx.Cancel(); });
  auto st = ask.line("Name? ");
  interrupt.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(errCancelled));
  typing.Close();
}

}  // namespace
}  // namespace vesk::setup
