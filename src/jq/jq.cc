#include "jq/jq.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "os/files.h"
#include "os/library.h"
#include "os/os.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

namespace vesk::jq {

namespace {

// Every function of the library that vesk calls: jv.h's inline helpers
// and macros call the library directly, so none of them is used here.
#define VESK_JQ_FUNCTIONS(X)                                                                       \
  X(jq_init) X(jq_teardown) X(jq_set_error_cb) X(jq_compile_args) X(jq_start) X(jq_next)            \
  X(jq_halted) X(jq_get_exit_code) X(jq_get_error_message)                                          \
  X(jv_get_kind) X(jv_copy) X(jv_free) X(jv_invalid_has_msg) X(jv_invalid_get_msg)                   \
  X(jv_string_value) X(jv_string_length_bytes) X(jv_dump_string) X(jv_number_value)                  \
  X(jv_object) X(jv_array) X(jv_object_set) X(jv_string)                                            \
  X(jv_parser_new) X(jv_parser_set_buf) X(jv_parser_next) X(jv_parser_free)

struct api {
#define VESK_JQ_FIELD(f) decltype(&::f) f = nullptr;
  VESK_JQ_FUNCTIONS(VESK_JQ_FIELD)
#undef VESK_JQ_FIELD
};

Result<api> bind() {
  api a;
#ifdef VESK_JQ_LINKED
#define VESK_JQ_TAKE(f) a.f = &::f;
  VESK_JQ_FUNCTIONS(VESK_JQ_TAKE)
#undef VESK_JQ_TAKE
#else
  VESK_ASSIGN_OR_RETURN(os::Library lib, os::Library::Open({"libjq.so.1", "libjq.so"}));
  const char* missing = nullptr;
#define VESK_JQ_LOOK(f)                                                   \
  a.f = reinterpret_cast<decltype(&::f)>(lib.Symbol(#f));                 \
  if (a.f == nullptr && missing == nullptr) missing = #f;
  VESK_JQ_FUNCTIONS(VESK_JQ_LOOK)
#undef VESK_JQ_LOOK
  if (missing != nullptr) return Error::New(Format("the jq library has no {}", missing));
#endif
  return a;
}

// Bound once per process, on the first --jq; an error stays the answer.
const Result<api>& library() {
  static const Result<api> bound = bind();
  return bound;
}

// As jq prints a value that is not a string with -r: two spaces a level.
constexpr int kDumpFlags = JV_PRINT_INDENT_FLAGS(2);
// The outputs go to the writing thread in pieces of about this size.
constexpr size_t kPiece = size_t(64) << 10;
// The document goes to jq's reader in pieces of this size, so that an
// interrupt is seen between two of them.
constexpr size_t kFeed = size_t(1) << 20;

// The messages jq reports through its callback, as compile errors are.
void collect(void* data, jv message) {
  auto* into = static_cast<std::vector<jv>*>(data);
  into->push_back(message);
}

// Whether jq would read a library of the user's own at $HOME/.jq.
bool homeLibrary() {
  std::string home = os::Getenv("HOME");
  if (home.empty()) return false;
  auto stamp = os::Stamp(home + "/.jq");
  return !stamp || stamp->has_value();
}

}  // namespace

struct Program::state {
  const api* jq;
  jq_state* program = nullptr;
  std::vector<jv> messages;
  ~state() {
    for (jv m : messages) jq->jv_free(m);
    if (program != nullptr) jq->jq_teardown(&program);
  }
  std::string text(jv message) const {
    // Consumes message.
    if (jq->jv_get_kind(message) == JV_KIND_STRING) {
      std::string s(jq->jv_string_value(message), size_t(jq->jv_string_length_bytes(jq->jv_copy(message))));
      jq->jv_free(message);
      return s;
    }
    jv dumped = jq->jv_dump_string(message, 0);
    std::string s(jq->jv_string_value(dumped), size_t(jq->jv_string_length_bytes(jq->jv_copy(dumped))));
    jq->jv_free(dumped);
    return s;
  }
};

bool Available() { return true; }

Program::~Program() = default;

Result<std::shared_ptr<Program>> Program::Compile(std::string_view expression) {
  const Result<api>& lib = library();
  if (!lib) return Error::Wrap(Format("loading jq: {}", lib.error().Text()), lib.error());
  auto s = std::make_shared<state>();
  s->jq = &*lib;
  s->program = s->jq->jq_init();
  if (s->program == nullptr) return Error::New("jq could not start");
  s->jq->jq_set_error_cb(s->program, collect, &s->messages);
  std::string text(expression);
  // $ARGS as jq's command line makes it with no arguments of its own.
  jv args = s->jq->jv_object();
  args = s->jq->jv_object_set(args, s->jq->jv_string("positional"), s->jq->jv_array());
  args = s->jq->jv_object_set(args, s->jq->jv_string("named"), s->jq->jv_object());
  jv bindings = s->jq->jv_object_set(s->jq->jv_object(), s->jq->jv_string("ARGS"), args);
  // jq reads $HOME/.jq while it compiles, and --jq reads no files: where
  // there is one, jq compiles without $HOME, which its $ENV (made while
  // it compiles) then lacks too; env, made while it runs, has it.
  int compiled = 0;
  auto compile = [&] { compiled = s->jq->jq_compile_args(s->program, text.c_str(), bindings); };
  if (homeLibrary()) {
    os::WithoutVariable("HOME", compile);
  } else {
    compile();
  }
  if (!compiled) {
    std::vector<std::string> lines;
    for (jv m : s->messages) {
      std::string line = s->text(m);
      // The count that jq adds after its messages says nothing more.
      if (HasPrefix(line, "jq: ") && HasSuffix(line, " compile error")) continue;
      if (HasPrefix(line, "jq: ") && HasSuffix(line, " compile errors")) continue;
      if (HasPrefix(line, "jq: error: ")) line = line.substr(11);
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      lines.push_back(std::move(line));
    }
    s->messages.clear();
    if (lines.empty()) lines.push_back("the expression does not compile");
    return Error::Of(compileError{Join(lines, "\n")});
  }
  for (jv m : s->messages) s->jq->jv_free(m);
  s->messages.clear();
  return std::shared_ptr<Program>(new Program(std::move(s)));
}

namespace {

// One run's hand-over between jq's thread, which makes the outputs, and
// the caller's, which writes them: jq may never return from an expression,
// and only the caller's thread can then still end the run at once.
struct handOver {
  std::mutex mu;
  std::condition_variable cv;
  std::string ready;  // outputs made and not yet taken
  bool done = false;
  Status result;
  std::atomic<bool> stop{false};

  // False once the writer has stopped taking outputs.
  bool give(std::string& piece) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready.size() < 4 * kPiece || stop.load(); });
    if (stop.load()) return false;
    if (ready.empty()) {
      ready.swap(piece);
    } else {
      ready += piece;
    }
    piece.clear();
    cv.notify_all();
    return true;
  }
  void finish(Status st) {
    std::lock_guard lock(mu);
    done = true;
    result = std::move(st);
    cv.notify_all();
  }
};

Result<jv> parse(const api& jq, const Context& ctx, std::string_view document) {
  jv_parser* parser = jq.jv_parser_new(0);
  std::optional<jv> value;
  std::optional<std::string> failure;
  size_t at = 0;
  do {
    if (ctx.Done()) break;
    size_t n = std::min(kFeed, document.size() - at);
    bool last = at + n == document.size();
    jq.jv_parser_set_buf(parser, document.data() + at, int(n), last ? 0 : 1);
    at += n;
    for (;;) {
      jv next = jq.jv_parser_next(parser);
      if (jq.jv_get_kind(next) != JV_KIND_INVALID) {
        if (value) {
          jq.jv_free(next);
          failure = "more than one JSON value";
          break;
        }
        value = next;
        continue;
      }
      if (jq.jv_invalid_has_msg(jq.jv_copy(next))) {
        jv msg = jq.jv_invalid_get_msg(next);
        failure = std::string(jq.jv_string_value(msg));
        jq.jv_free(msg);
      } else {
        jq.jv_free(next);
      }
      break;
    }
  } while (!failure && at < document.size());
  jq.jv_parser_free(parser);
  if (ctx.Done() || failure || !value) {
    if (value) jq.jv_free(*value);
    if (ctx.Done()) return ctx.Err();
    return Error::New(Format("--jq: reading the result: {}", failure.value_or("no JSON value")));
  }
  return *value;
}

void append(const api& jq, std::string& to, jv output) {
  if (jq.jv_get_kind(output) == JV_KIND_STRING) {
    to.append(jq.jv_string_value(output), size_t(jq.jv_string_length_bytes(jq.jv_copy(output))));
    jq.jv_free(output);
  } else {
    jv text = jq.jv_dump_string(output, kDumpFlags);
    to.append(jq.jv_string_value(text), size_t(jq.jv_string_length_bytes(jq.jv_copy(text))));
    jq.jv_free(text);
  }
  to += '\n';
}

// jq's thread: the outputs of one run, and how it ended.
void produce(std::shared_ptr<Program::state> program, std::shared_ptr<handOver> run, jv input) {
  const api& jq = *program->jq;
  jq.jq_start(program->program, input, 0);
  std::string piece;
  Status result;
  while (!run->stop.load()) {
    jv output = jq.jq_next(program->program);
    if (jq.jv_get_kind(output) != JV_KIND_INVALID) {
      append(jq, piece, output);
      if (piece.size() >= kPiece && !run->give(piece)) break;
      continue;
    }
    if (jq.jq_halted(program->program)) {
      jq.jv_free(output);
      // halt ends the run quietly; halt_error with its message.
      jv message = jq.jq_get_error_message(program->program);
      jv code = jq.jq_get_exit_code(program->program);
      bool failed = jq.jv_get_kind(message) != JV_KIND_INVALID ||
                    (jq.jv_get_kind(code) == JV_KIND_NUMBER && jq.jv_number_value(code) != 0);
      jq.jv_free(code);
      if (failed) {
        std::string text = jq.jv_get_kind(message) == JV_KIND_INVALID ? "halted" : program->text(message);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        result = Error::New(Format("--jq: {}", text));
      } else {
        jq.jv_free(message);
      }
      break;
    }
    if (jq.jv_invalid_has_msg(jq.jv_copy(output))) {
      jv message = jq.jv_invalid_get_msg(output);
      bool text = jq.jv_get_kind(message) == JV_KIND_STRING;
      std::string shown = program->text(message);
      result = Error::New(text ? Format("--jq: {}", shown) : Format("--jq: (not a string): {}", shown));
    } else {
      jq.jv_free(output);
    }
    break;
  }
  if (!piece.empty()) (void)run->give(piece);
  run->finish(std::move(result));
}

}  // namespace

Status Program::Run(const Context& ctx, std::string_view document, std::ostream& out) const {
  const api& jq = *state_->jq;
  VESK_ASSIGN_OR_RETURN(jv input, parse(jq, ctx, document));
  auto run = std::make_shared<handOver>();
  std::thread worker(produce, state_, run, input);
  std::unique_lock lock(run->mu);
  for (;;) {
    Status waited = ctx.Wait(lock, run->cv, [&] { return !run->ready.empty() || run->done; });
    if (!waited) {
      // jq may be inside an expression that never yields: its thread is
      // left to the end of the process, holding all it uses.
      run->stop = true;
      run->cv.notify_all();
      lock.unlock();
      worker.detach();
      return waited.error();
    }
    std::string piece;
    piece.swap(run->ready);
    bool done = run->done;
    run->cv.notify_all();
    lock.unlock();
    if (!piece.empty()) out.write(piece.data(), std::streamsize(piece.size()));
    if (!out) {
      run->stop = true;
      run->cv.notify_all();
      worker.detach();
      return Error::New("writing the output failed");
    }
    if (done) break;
    lock.lock();
  }
  worker.join();
  out.flush();
  if (!out) return Error::New("writing the output failed");
  return run->result;
}

}  // namespace vesk::jq
