#include "setup/prompt.h"

#include <charconv>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"

namespace vesk::setup {

// The hand-over between the reader and the questions: a queue without a
// buffer, so the reader waits with its one line until a question takes it.
struct prompt::handOver {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> line;  // read, not yet taken
  bool closed = false;              // the reader has stopped
};

namespace {

// The next line with its "\n", or what is left before the end of input;
// ended when no line follows. Read errors count as the end of input.
std::string readLine(std::istream& in, bool& ended) {
  std::string line;
  std::getline(in, line);
  ended = in.eof() || in.fail();
  if (!ended) line.push_back('\n');
  return line;
}

void readInto(std::shared_ptr<prompt::handOver> h, std::istream& in, Context ctx) {
  for (bool ended = false; !ended;) {
    std::string line = readLine(in, ended);
    if (line.empty()) break;
    std::unique_lock lock(h->mu);
    h->line = std::move(line);
    h->cv.notify_all();
    if (!ctx.Wait(lock, h->cv, [&] { return !h->line.has_value(); })) break;
  }
  std::lock_guard lock(h->mu);
  h->line.reset();
  h->closed = true;
  h->cv.notify_all();
}

}  // namespace

prompt::prompt(const Context& ctx, std::istream& in, std::ostream& out)
    : lines_(std::make_shared<handOver>()), ctx_(ctx.WithCancel()), out_(out) {
  // Detached: a read of a terminal cannot be interrupted, and nothing
  // needs it to end before the process does.
  std::thread(readInto, lines_, std::ref(in), ctx_).detach();
}

prompt::~prompt() { ctx_.Cancel(); }

Result<std::string> prompt::line(std::string_view question) {
  out_ << question;
  out_.flush();
  std::optional<std::string> got;
  {
    std::unique_lock lock(lines_->mu);
    auto st = ctx_.Wait(lock, lines_->cv, [&] { return lines_->line.has_value() || lines_->closed; });
    if (st.has_value() && !ctx_.Done() && lines_->line.has_value()) {
      got = std::move(lines_->line);
      lines_->line.reset();
      lines_->cv.notify_all();
    }
  }
  if (!got) {
    out_ << "\n";
    out_.flush();
    return errCancelled;
  }
  return std::string(TrimSpace(*got));
}

Result<std::string> prompt::ask(std::string_view question, std::string_view def) {
  std::string q(question);
  if (!def.empty()) q += Format(" [{}]", def);
  VESK_ASSIGN_OR_RETURN(std::string answer, line(q + ": "));
  if (answer.empty()) return std::string(def);
  return answer;
}

Result<std::string> prompt::choose(std::string_view question, const std::vector<std::string>& choices,
                                   std::string_view def) {
  if (choices.empty()) return ask(question, def);
  std::string listed = Join(choices, ", ");
  std::string q = Format("{} ({})", question, listed);
  for (;;) {
    VESK_ASSIGN_OR_RETURN(std::string answer, ask(q, def));
    for (const auto& c : choices) {
      if (EqualFold(answer, c)) return c;
    }
    out_ << Format("Answer one of {}.\n", listed);
  }
}

Result<size_t> prompt::pick(std::string_view question, const std::vector<std::string>& items, size_t def) {
  for (;;) {
    auto got = ask(question, std::to_string(def + 1));
    if (!got) return got.error();
    const std::string& answer = *got;
    std::string_view digits = answer;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    bool isNumber = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    if (isNumber && n >= 1 && size_t(n) <= items.size()) return size_t(n - 1);
    for (size_t i = 0; i < items.size(); i++) {
      if (EqualFold(answer, items[i])) return i;
    }
    out_ << Format("Answer a number from 1 to {}.\n", items.size());
  }
}

}  // namespace vesk::setup
