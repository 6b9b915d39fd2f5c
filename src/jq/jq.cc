#include "jq/jq.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "os/cpu.h"
#include "os/files.h"
#include "os/library.h"
#include "os/os.h"

// jv.h defines a static helper that calls jv_get_kind, which a build
// without optimisation emits though nothing calls it: it gets a name of
// its own here, so that only the functions bound below are ever called.
#define jv_get_kind veskUnboundJvGetKind
extern "C" {
#include <jq.h>
#include <jv.h>
jv_kind veskUnboundJvGetKind(jv);
}
#undef jv_get_kind
extern "C" jv_kind jv_get_kind(jv);

namespace vesk::jq {

namespace {

// Every function of the library that vesk calls: jv.h's inline helpers
// and macros call the library directly, so none of them is used here.
#define VESK_JQ_FUNCTIONS(X)                                                                       \
  X(jq_init) X(jq_teardown) X(jq_set_error_cb) X(jq_compile_args) X(jq_start) X(jq_next)            \
  X(jq_halt) X(jq_halted) X(jq_set_input_cb) X(jq_get_exit_code) X(jq_get_error_message)                                          \
  X(jv_get_kind) X(jv_invalid) X(jv_copy) X(jv_free) X(jv_invalid_has_msg) X(jv_invalid_get_msg)                   \
  X(jv_string_value) X(jv_string_length_bytes) X(jv_dump_string) X(jv_number_value)                  \
  X(jv_object) X(jv_array) X(jv_object_set) X(jv_string) X(jv_array_concat) X(jv_array_append)                                            \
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

}  // namespace
}  // namespace vesk::jq

extern "C" jv_kind veskUnboundJvGetKind(jv v) { return (*vesk::jq::library()).jv_get_kind(v); }

namespace vesk::jq {
namespace {

// As jq prints a value that is not a string with -r: two spaces a level.
constexpr int kDumpFlags = JV_PRINT_INDENT_FLAGS(2);
// The outputs go to the writing thread in pieces of about this size.
constexpr size_t kPiece = size_t(64) << 10;
// How long an ended run may take to stop before it is left to go on.
constexpr auto kHaltWait = std::chrono::milliseconds(200);
// The document goes to jq's reader in pieces of this size, so that an
// interrupt is seen between two of them.
constexpr size_t kFeed = size_t(1) << 20;

// input and inputs: the result was the one input, and it has been read.
jv noMoreInputs(jq_state*, void*) { return (*library()).jv_invalid(); }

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
  // The last document run over, held until the next or the end of the
  // program: freeing a large one costs a good part of reading it, and the
  // process's end frees it for nothing.
  std::optional<jv> kept;

  // jq's own thread. A jq state works only on the thread that made it (jq
  // 1.6 built for Windows faults in another), so one thread makes it,
  // compiles, runs every document and tears it down; it ends with the
  // program, unless a run was left inside an expression that never yields.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool quit = false;
  bool exited = false;
  bool abandoned = false;  // a run was left to go on

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      tasks.push_back(std::move(fn));
    }
    cv.notify_all();
  }
  // Runs fn on jq's thread and returns when it has.
  void call(const std::function<void()>& fn) {
    bool done = false;
    post([&] {
      fn();
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  void serve() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return !tasks.empty() || quit; });
      if (tasks.empty()) break;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    lock.unlock();
    for (jv m : messages) jq->jv_free(m);
    messages.clear();
    if (kept) jq->jv_free(*kept);
    kept.reset();
    if (program != nullptr) jq->jq_teardown(&program);
    lock.lock();
    exited = true;
    cv.notify_all();
  }
  void end() {
    std::unique_lock lock(mu);
    quit = true;
    cv.notify_all();
    if (!abandoned) cv.wait(lock, [&] { return exited; });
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

Program::~Program() { state_->end(); }

Result<std::shared_ptr<Program>> Program::Compile(std::string_view expression) {
  const Result<api>& lib = library();
  if (!lib) return Error::Wrap(Format("loading jq: {}", lib.error().Text()), lib.error());
  auto s = std::make_shared<state>();
  s->jq = &*lib;
  std::thread([s] { s->serve(); }).detach();
  // Ends jq's thread on every return below.
  std::shared_ptr<Program> made(new Program(s));
  std::optional<Error> refused;
  s->call([&] {
    s->program = s->jq->jq_init();
    if (s->program == nullptr) {
      refused = Error::New("jq could not start");
      return;
    }
    s->jq->jq_set_error_cb(s->program, collect, &s->messages);
    // Without a source of inputs, jq's input would call through a null one.
    s->jq->jq_set_input_cb(s->program, noMoreInputs, nullptr);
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
    if (compiled) return;
    if (lines.empty()) lines.push_back("the expression does not compile");
    refused = Error::Of(compileError{Join(lines, "\n")});
  });
  if (refused) return *refused;
  return made;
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

Result<jv> parseWhole(const api& jq, const Context& ctx, std::string_view document) {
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


// A large document is read by jq's reader on several cores at once: its
// top-level members, and the elements of a large array among them (or of
// the document itself), in runs of about kRun bytes, each run read apart
// and the values put together in their order after. jq's reader holds no
// state between documents, and each core builds values of its own. Any
// doubt (a document that this scan does not follow, a run that jq does
// not read, nesting near jq's limit) reads the document whole instead,
// which gives jq's own message for what it refuses.
constexpr size_t kApartFrom = size_t(4) << 20;
constexpr size_t kRun = size_t(1) << 20;
// jq refuses nesting deeper than 256 when it reads; runs read apart would
// not count the levels above them.
constexpr int kDeepest = 200;

struct span {
  size_t begin = 0, end = 0;  // the text of one value, or of a run of them
};

// The members (or elements) of the document and, for each, the elements
// of it when it is an array: the separators at the first two levels.
struct outline {
  char kind = 0;  // '{' or '['
  std::vector<span> keys;    // of an object's members
  std::vector<span> values;  // of the members or elements
  // For each value: the spans of its elements when it is an array of
  // at least kRun bytes, else empty.
  std::vector<std::vector<span>> elements;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

span trimmed(std::string_view d, size_t begin, size_t end) {
  while (begin < end && blank(d[begin])) begin++;
  while (end > begin && blank(d[end - 1])) end--;
  return {begin, end};
}

std::optional<outline> outlineOf(std::string_view d) {
  span whole = trimmed(d, 0, d.size());
  if (whole.end - whole.begin < 2) return std::nullopt;
  outline o;
  o.kind = d[whole.begin];
  if (o.kind != '{' && o.kind != '[') return std::nullopt;
  int depth = 0, deepest = 0;
  size_t start1 = 0;        // where the current value of the first level begins
  size_t start2 = 0;        // where the current element of the second level begins
  bool array2 = false;      // the current value of the first level is an array
  size_t open2 = 0;         // where it opened
  std::vector<span> elements;
  const char* p = d.data();
  for (size_t i = whole.begin; i < whole.end; i++) {
    char c = p[i];
    if (c == '"') {
      // To the closing quote: one not preceded by an odd run of backslashes.
      size_t j = i + 1;
      for (;;) {
        const void* q = std::memchr(p + j, '"', whole.end - j);
        if (q == nullptr) return std::nullopt;
        j = size_t(static_cast<const char*>(q) - p);
        size_t k = j;
        while (k > i + 1 && p[k - 1] == '\\') k--;
        if ((j - k) % 2 == 0) break;
        j++;
      }
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        depth++;
        deepest = std::max(deepest, depth);
        if (depth == 1) {
          start1 = i + 1;
        } else if (depth == 2) {
          array2 = c == '[';
          open2 = i;
          start2 = i + 1;
          elements.clear();
        }
        break;
      case '}':
      case ']':
        if (depth == 2) {
          if (array2 && i - open2 >= kRun) {
            span last = trimmed(d, start2, i);
            if (last.end > last.begin) elements.push_back(last);
            o.elements.resize(o.values.size() + 1);
            o.elements.back() = std::move(elements);
          }
          elements.clear();
          array2 = false;
        } else if (depth == 1) {
          span last = trimmed(d, start1, i);
          if (last.end > last.begin) {
            if (o.kind == '{' && o.keys.size() != o.values.size() + 1) return std::nullopt;
            o.values.push_back(last);
          }
          if (i + 1 != whole.end) return std::nullopt;
        }
        depth--;
        if (depth < 0) return std::nullopt;
        break;
      case ',':
        if (depth == 1) {
          if (o.kind == '{' && o.keys.size() != o.values.size() + 1) return std::nullopt;
          o.values.push_back(trimmed(d, start1, i));
          start1 = i + 1;
        } else if (depth == 2 && array2) {
          elements.push_back(trimmed(d, start2, i));
          start2 = i + 1;
        }
        break;
      case ':':
        if (depth == 1) {
          if (o.kind != '{' || o.keys.size() != o.values.size()) return std::nullopt;
          o.keys.push_back(trimmed(d, start1, i));
          start1 = i + 1;
        }
        break;
      default:
        break;
    }
    if (deepest > kDeepest) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  o.elements.resize(o.values.size());
  return o;
}

// One value of text through jq's reader; invalid for anything else. Not
// jv_parse_sized: its message quotes the text as a C string, which a
// piece of the document is not, and the whole read gives the message.
jv readOne(const api& jq, std::string_view text) {
  jv_parser* parser = jq.jv_parser_new(0);
  jq.jv_parser_set_buf(parser, text.data(), int(text.size()), 0);
  jv value = jq.jv_parser_next(parser);
  if (jq.jv_get_kind(value) != JV_KIND_INVALID) {
    jv next = jq.jv_parser_next(parser);
    if (jq.jv_get_kind(next) != JV_KIND_INVALID || jq.jv_invalid_has_msg(jq.jv_copy(next))) {
      jq.jv_free(value);
      value = jq.jv_invalid();
    }
    jq.jv_free(next);
  }
  jq.jv_parser_free(parser);
  return value;
}

// One piece of work for the cores: a value, or a run of array elements
// read as one array.
struct task {
  span text;
  bool run = false;
  jv value;
  bool read = false;
};

Result<jv> parse(const api& jq, const Context& ctx, std::string_view document) {
  if (document.size() < kApartFrom) return parseWhole(jq, ctx, document);
  std::optional<outline> o = outlineOf(document);
  if (!o) return parseWhole(jq, ctx, document);
  // The tasks in document order. Per part of the document: its first
  // task and their count, and whether it is one value made of runs (a
  // large array) or, in an array, a run of its elements.
  std::vector<task> tasks;
  struct part {
    size_t first, count;
    bool splitValue;
  };
  std::vector<part> parts;
  auto runs = [&](const std::vector<span>& els) {
    for (size_t e = 0; e < els.size();) {
      size_t f = e, bytes = 0;
      while (e < els.size() && (e == f || bytes < kRun)) bytes += els[e].end - els[e].begin, e++;
      tasks.push_back({{els[f].begin, els[e - 1].end}, true, jv{}, false});
    }
  };
  for (size_t v = 0; v < o->values.size();) {
    size_t first = tasks.size();
    if (!o->elements[v].empty()) {
      runs(o->elements[v]);
      parts.push_back({first, tasks.size() - first, true});
      v++;
    } else if (o->kind == '{') {
      tasks.push_back({o->values[v], false, jv{}, false});
      parts.push_back({first, 1, false});
      v++;
    } else {
      // The elements up to the next large array, in runs.
      std::vector<span> els;
      for (; v < o->values.size() && o->elements[v].empty(); v++) els.push_back(o->values[v]);
      runs(els);
      parts.push_back({first, tasks.size() - first, false});
    }
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::string buffer;
    for (size_t t; !ctx.Done() && (t = next.fetch_add(1)) < tasks.size();) {
      task& k = tasks[t];
      std::string_view text = document.substr(k.text.begin, k.text.end - k.text.begin);
      if (k.run) {
        buffer.assign(1, '[');
        buffer.append(text);
        buffer += ']';
        text = buffer;
      }
      k.value = readOne(jq, text);
      k.read = true;
    }
  };
  {
    size_t cores = std::clamp<size_t>(os::IdleCores(), 1, 8);
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < cores && i < tasks.size(); i++) helpers.emplace_back(work);
    work();
  }
  bool good = !ctx.Done();
  for (task& k : tasks) {
    if (!k.read) good = false;
    if (k.read && jq.jv_get_kind(k.value) == JV_KIND_INVALID) good = false;
  }
  std::vector<jv> keys;
  if (good && o->kind == '{') {
    for (const span& k : o->keys) {
      jv key = readOne(jq, document.substr(k.begin, k.end - k.begin));
      if (jq.jv_get_kind(key) != JV_KIND_STRING) good = false;
      keys.push_back(key);
    }
  }
  if (!good) {
    for (task& k : tasks) {
      if (k.read) jq.jv_free(k.value);
    }
    for (jv k : keys) jq.jv_free(k);
    if (ctx.Done()) return ctx.Err();
    return parseWhole(jq, ctx, document);
  }
  auto joined = [&](const part& p) {
    jv all = tasks[p.first].value;
    for (size_t t = p.first + 1; t < p.first + p.count; t++) all = jq.jv_array_concat(all, tasks[t].value);
    return all;
  };
  if (o->kind == '[') {
    jv all = jq.jv_array();
    for (const part& p : parts) {
      all = p.splitValue ? jq.jv_array_append(all, joined(p)) : jq.jv_array_concat(all, joined(p));
    }
    return all;
  }
  jv all = jq.jv_object();
  for (size_t v = 0; v < parts.size(); v++) all = jq.jv_object_set(all, keys[v], joined(parts[v]));
  return all;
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
  if (state_->kept) jq.jv_free(*state_->kept);
  state_->kept = jq.jv_copy(input);
  auto run = std::make_shared<handOver>();
  state_->post([s = state_, run, input] { produce(s, run, input); });
  // The run is left to go on when this returns before it is done.
  auto leave = [&] {
    run->stop = true;
    // jq looks for a halt before each step of its program, so the run
    // ends within moments, unless one builtin goes on for long (a sort of
    // a huge array): only then is it left to go on.
    state_->jq->jq_halt(state_->program, jq.jv_invalid(), jq.jv_invalid());
    std::unique_lock ending(run->mu);
    run->cv.notify_all();
    if (run->cv.wait_for(ending, kHaltWait, [&] { return run->done; })) return;
    std::lock_guard lock(state_->mu);
    state_->abandoned = true;
  };
  std::unique_lock lock(run->mu);
  for (;;) {
    Status waited = ctx.Wait(lock, run->cv, [&] { return !run->ready.empty() || run->done; });
    if (!waited) {
      // jq may be inside an expression that never yields: its thread is
      // left to the end of the process, holding all it uses.
      lock.unlock();
      leave();
      return waited.error();
    }
    std::string piece;
    piece.swap(run->ready);
    bool done = run->done;
    run->cv.notify_all();
    lock.unlock();
    if (!piece.empty()) out.write(piece.data(), std::streamsize(piece.size()));
    if (!out) {
      leave();
      return Error::New("writing the output failed");
    }
    if (done) break;
    lock.lock();
  }
  out.flush();
  if (!out) return Error::New("writing the output failed");
  return run->result;
}

}  // namespace vesk::jq
