// Its own grammar loop, not json::Reader's: it writes as it walks, and the
// whole checked re-indent (BM_JSONFormChecked, 43 ms for 64 MiB) costs less
// than json::Reader stepping over the same body (BM_PullReaderSkip, 47 ms).
// The JSON form and the other re-formatters: one validating pass over the
// raw text that writes the output as it goes, so a 64 MiB body costs one
// scan and one output buffer, never a tree.
#include "json/form.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/strings.h"
#include "json/internal/scan.h"
#include "json/value.h"

namespace vesk::json {

namespace {

// The output buffer on malloc/realloc: a large buffer grows in place (the
// allocator remaps its pages) instead of being copied. With a stream it
// stays one size and is handed on whenever it fills, so a large text never
// needs memory of its own: fresh memory costs about as much per byte as
// the re-indenting does.
class Buffer {
 public:
  explicit Buffer(size_t reserve, std::ostream* sink = nullptr) : sink_(sink) { grow(reserve); }
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  void Ensure(size_t n) {
    if (cap_ - size_ < n) make(n);
  }
  // Callers Ensure room first.
  void Put(char c) { data_[size_++] = c; }
  void Put(const char* p, size_t n) {
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  const char* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Room for at least n bytes at the end: where they go and where the
  // room ends. Close says how far it was written.
  std::pair<char*, char*> Open(size_t n) {
    Ensure(n);
    return {data_ + size_, data_ + cap_};
  }
  void Close(char* at) { size_ = static_cast<size_t>(at - data_); }
  // With a stream: hands on what is left; whether every write succeeded.
  bool Flush() {
    if (sink_ != nullptr && size_ > 0 && ok_) {
      sink_->write(data_, static_cast<std::streamsize>(size_));
      ok_ = static_cast<bool>(*sink_);
    }
    size_ = 0;
    return ok_;
  }

 private:
  void make(size_t n) {
    if (sink_ != nullptr) {
      Flush();
      if (cap_ >= n) return;
    }
    grow(n);
  }
  void grow(size_t n) {
    size_t cap = cap_ + cap_ / 2;
    if (cap < size_ + n) cap = size_ + n;
    if (cap < 256) cap = 256;
    void* p = std::realloc(data_, cap);
    if (p == nullptr) std::abort();  // out of memory ends the process, as operator new would
    data_ = static_cast<char*>(p);
    cap_ = cap;
  }
  std::ostream* sink_;
  bool ok_ = true;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// The re-indenter's walk with nothing written: the check before a large
// text goes out piece by piece, with the same grammar and the same errors.
struct Discard {
  void Ensure(size_t) {}
  void Put(char) {}
  void Put(const char*, size_t) {}
};

// Newline plus the indentation of each level, grown as deeper levels appear.
class Pad {
 public:
  explicit Pad(std::string_view indent, int base = 0) : indent_(indent), text_("\n"), base_(base) {}
  template <class Output>
  void Line(Output& out, int depth) {
    size_t n = 1 + static_cast<size_t>(depth + base_) * indent_.size();
    while (text_.size() < n) text_ += indent_;
    out.Ensure(n);
    out.Put(text_.data(), n);
  }

 private:
  std::string_view indent_;
  std::string text_;
  int base_;
};

// A number's or literal's end in text that was checked before.
inline const char* checkedScalarEnd(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E') {
      p++;
    } else {
      break;
    }
  }
  return p;
}

// Writes the one value at p (after leading white space) to out and returns
// the position after it. With kCompact no white space is written; else
// members and elements go on their own lines.
template <bool kCompact, class Output>
const char* reformat(const char* p, const char* end, std::string_view indent, Output& out, scan::Fault& f,
                     int base = 0) {
  char closers[kMaxDepth];
  int depth = 0;
  Pad pad(indent, base);
  const char* start;
  bool escaped;
  char open;
  char close;

value:
  p = scan::SkipSpace(p, end);
  if (p == end) return scan::Fail(f, scan::Fault::End);
  switch (*p) {
    case '{':
    case '[': {
      if (depth == kMaxDepth) return scan::Fail(f, scan::Fault::Deep);
      open = *p;
      close = open == '{' ? '}' : ']';
      const char* q = scan::SkipSpace(p + 1, end);
      if (q < end && *q == close) {
        out.Ensure(2);
        out.Put(open);
        out.Put(close);
        p = q + 1;
        goto after;
      }
      closers[depth++] = close;
      out.Ensure(1);
      out.Put(open);
      if (!kCompact) pad.Line(out, depth);
      p = q;
      if (open == '{') goto key;
      goto value;
    }
    case '"':
      start = p;
      p = scan::String(p + 1, end, escaped, f);
      if (p == nullptr) return nullptr;
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      start = p;
      p = scan::Number(p, end, f);
      if (p == nullptr) return nullptr;
      break;
    case 't':
      start = p;
      p = scan::Literal(p, end, "true", f);
      if (p == nullptr) return nullptr;
      break;
    case 'f':
      start = p;
      p = scan::Literal(p, end, "false", f);
      if (p == nullptr) return nullptr;
      break;
    case 'n':
      start = p;
      p = scan::Literal(p, end, "null", f);
      if (p == nullptr) return nullptr;
      break;
    default:
      return scan::FailChar(f, *p, "looking for beginning of value");
  }
  out.Ensure(p - start);
  out.Put(start, p - start);

after:
  if (depth == 0) return p;
  p = scan::SkipSpace(p, end);
  if (p == end) return scan::Fail(f, scan::Fault::End);
  close = closers[depth - 1];
  if (*p == ',') {
    out.Ensure(1);
    out.Put(',');
    if (!kCompact) pad.Line(out, depth);
    p = scan::SkipSpace(p + 1, end);
    if (close == '}') goto key;
    goto value;
  }
  if (*p == close) {
    depth--;
    if (!kCompact) pad.Line(out, depth);
    out.Ensure(1);
    out.Put(close);
    p++;
    goto after;
  }
  return scan::FailChar(f, *p, close == '}' ? "after object key:value pair" : "after array element");

key:
  if (p == end) return scan::Fail(f, scan::Fault::End);
  if (*p != '"') return scan::FailChar(f, *p, "looking for beginning of object key string");
  start = p;
  p = scan::String(p + 1, end, escaped, f);
  if (p == nullptr) return nullptr;
  out.Ensure(p - start + 2);
  out.Put(start, p - start);
  p = scan::SkipSpace(p, end);
  if (p == end) return scan::Fail(f, scan::Fault::End);
  if (*p != ':') return scan::FailChar(f, *p, "after object key");
  out.Put(':');
  if (!kCompact) out.Put(' ');
  p++;
  goto value;
}

// The JSON form's re-indenting of text that was checked before, the
// one that large answers take: the same output as reformat<false, ...,
// true> with two spaces per level, made faster by copying ahead. Every
// copy stores a whole block and keeps what belongs to the token (so the
// output needs kAhead bytes of room past what it keeps), and a string is
// found and copied in the same pass, 16 bytes at a time.
constexpr size_t kAhead = 64;

template <class Output>
class aheadWriter {
 public:
  explicit aheadWriter(Output& out) : out_(out) { std::tie(o_, lim_) = out_.Open(kAhead); }
  ~aheadWriter() { out_.Close(o_); }
  aheadWriter(const aheadWriter&) = delete;
  aheadWriter& operator=(const aheadWriter&) = delete;

  // Room for n more bytes and the copying ahead past them.
  char* Room(size_t n) {
    if (static_cast<size_t>(lim_ - o_) < n + kAhead) {
      out_.Close(o_);
      std::tie(o_, lim_) = out_.Open(n + kAhead);
    }
    return o_;
  }
  char*& At() { return o_; }

 private:
  Output& out_;
  char* o_;
  char* lim_;
};

// The string token at p (its opening quote) copied to w; returns the
// position after its closing quote.
template <class Output>
inline const char* copyString(const char* p, const char* end, aheadWriter<Output>& w) {
  char* o = w.Room(1);
  *o++ = '"';
  p++;
  while (true) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      w.At() = o;
      o = w.Room(16);
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (mask == 0) {
        p += 16;
        o += 16;
        continue;
      }
      auto k = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      p += k;
      o += k;
      if (*p == '"') {
        *o++ = '"';
        w.At() = o;
        return p + 1;
      }
      // An escape: the backslash and the byte after it, which may be a quote.
      o[0] = p[0];
      o[1] = p[1];
      o += 2;
      p += 2;
    }
#endif
    w.At() = o;
    o = w.Room(2);
    char c = *p++;
    *o++ = c;
    if (c == '"') {
      w.At() = o;
      return p;
    }
    if (c == '\\') *o++ = *p++;
  }
}

template <class Output>
const char* indentChecked(const char* p, const char* end, aheadWriter<Output>& w, int base) {
  char closers[kMaxDepth];
  int depth = 0;
  // Newline and the spaces of every level so far, with room to copy ahead;
  // kept for the next value, which is most often one of many short rows.
  static thread_local std::string pad = "\n";
  auto line = [&](int level) {
    size_t n = 1 + static_cast<size_t>(level + base) * 2;
    if (pad.size() < n + 32) pad.resize(n + 32, ' ');
    char* o = w.Room(n + 32);
    std::memcpy(o, pad.data(), 32);
    if (n > 32) std::memcpy(o + 32, pad.data() + 32, n - 32);
    w.At() = o + n;
  };
  auto put = [&](char c) {
    char* o = w.Room(1);
    *o = c;
    w.At() = o + 1;
  };
  char open;

value:
  p = scan::SkipSpace(p, end);
  switch (*p) {
    case '{':
    case '[': {
      open = *p;
      const char close = open == '{' ? '}' : ']';
      const char* q = scan::SkipSpace(p + 1, end);
      if (*q == close) {
        char* o = w.Room(2);
        o[0] = open;
        o[1] = close;
        w.At() = o + 2;
        p = q + 1;
        goto after;
      }
      closers[depth++] = close;
      put(open);
      line(depth);
      p = q;
      if (open == '{') goto key;
      goto value;
    }
    case '"':
      p = copyString(p, end, w);
      break;
    default: {
      // A number or a literal: short, copied ahead where the input allows.
      const char* e = checkedScalarEnd(p, end);
      const auto n = static_cast<size_t>(e - p);
      char* o = w.Room(n + 16);
      if (n <= 16 && end - p >= 16) {
        std::memcpy(o, p, 16);
      } else {
        std::memcpy(o, p, n);
      }
      w.At() = o + n;
      p = e;
      break;
    }
  }

after:
  if (depth == 0) return p;
  p = scan::SkipSpace(p, end);
  if (*p == ',') {
    put(',');
    line(depth);
    p = scan::SkipSpace(p + 1, end);
    if (closers[depth - 1] == '}') goto key;
    goto value;
  }
  // The closer: checked text holds nothing else here.
  depth--;
  line(depth);
  put(*p);
  p++;
  goto after;

key:
  p = copyString(p, end, w);
  p = scan::SkipSpace(p, end);  // to the colon
  {
    char* o = w.Room(2);
    o[0] = ':';
    o[1] = ' ';
    w.At() = o + 2;
  }
  p++;
  goto value;
}

// Reformats body into out; the whole body must be one value.
template <bool kCompact, class Output>
Status reformatAll(std::string_view body, std::string_view indent, Output& out) {
  scan::Fault f;
  const char* end = body.data() + body.size();
  const char* p = reformat<kCompact, Output>(body.data(), end, indent, out, f);
  if (p == nullptr) return scan::ToError(f);
  p = scan::SkipSpace(p, end);
  if (p != end) {
    scan::FailChar(f, *p, "after top-level value");
    return scan::ToError(f);
  }
  return Ok();
}

// Room for typical indentation: about half again the body for compact
// list results; more is grown on demand.
size_t indentedEstimate(size_t n) { return n + n / 2 + 64; }

}  // namespace

Result<std::string> Indent(std::string_view body, std::string_view indent) {
  Buffer out(indentedEstimate(body.size()));
  VESK_RETURN_IF_ERROR(reformatAll<false>(body, indent, out));
  return std::string(out.Data(), out.Size());
}

Result<std::string> Compact(std::string_view body) {
  Buffer out(body.size() + 1);
  VESK_RETURN_IF_ERROR(reformatAll<true>(body, "", out));
  return std::string(out.Data(), out.Size());
}

namespace {

constexpr size_t kStreamBuffer = size_t(1) << 20;

template <class Output>
Status jsonForm(std::string_view body, Output& out) {
  VESK_RETURN_IF_ERROR((reformatAll<false, Output>(TrimSpace(body), "  ", out)));
  out.Ensure(1);
  out.Put('\n');
  return Ok();
}

// The JSON form of a body checked before, by the faster re-indenter.
void jsonFormChecked(std::string_view body, Buffer& out) {
  body = TrimSpace(body);
  {
    aheadWriter<Buffer> w(out);
    (void)indentChecked(body.data(), body.data() + body.size(), w, 0);
  }
  out.Ensure(1);
  out.Put('\n');
}

}  // namespace

namespace {

// The faster re-indenter's output straight into a string: it is made
// longer than what is kept while the text is written (the room to copy
// ahead), and cut back to it at the end.
class StringOutput {
 public:
  // step: the least room opened at a time.
  explicit StringOutput(std::string& s, size_t step = 1024) : s_(s), used_(s.size()), step_(step) {}
  ~StringOutput() { s_.resize(used_); }
  StringOutput(const StringOutput&) = delete;
  StringOutput& operator=(const StringOutput&) = delete;

  std::pair<char*, char*> Open(size_t n) {
    // In small steps: a string that is appended to value after value is
    // cleared only a little past each (its capacity grows by doubling).
    if (s_.size() - used_ < n) s_.resize(used_ + std::max(n, step_));
    return {s_.data() + used_, s_.data() + s_.size()};
  }
  void Close(char* at) { used_ = static_cast<size_t>(at - s_.data()); }

 private:
  std::string& s_;
  size_t used_;
  size_t step_;
};

}  // namespace

void AppendIndented(std::string& out, std::string_view value, int depth) {
  StringOutput o(out);
  aheadWriter<StringOutput> w(o);
  // A checked value: nothing can fail.
  (void)indentChecked(value.data(), value.data() + value.size(), w, depth);
}

struct IndentedAppender::Impl {
  explicit Impl(std::string& out) : o(out, size_t(64) << 10), w(o) {}
  StringOutput o;
  aheadWriter<StringOutput> w;
};

IndentedAppender::IndentedAppender(std::string& out) : impl_(std::make_unique<Impl>(out)) {}
IndentedAppender::~IndentedAppender() = default;

void IndentedAppender::Put(char c) {
  char* o = impl_->w.Room(1);
  *o = c;
  impl_->w.At() = o + 1;
}

void IndentedAppender::Line(size_t spaces) {
  char* o = impl_->w.Room(spaces + 1);
  *o = '\n';
  std::memset(o + 1, ' ', spaces);
  impl_->w.At() = o + 1 + spaces;
}

void IndentedAppender::Value(std::string_view value, int depth) {
  (void)indentChecked(value.data(), value.data() + value.size(), impl_->w, depth);
}

std::string IndentChecked(std::string_view body) {
  Buffer text(indentedEstimate(body.size()));
  jsonFormChecked(body, text);
  return std::string(text.Data(), text.Size());
}

Status WriteJSONForm(std::ostream& out, std::string_view body, bool checked) {
  if (body.size() >= kCheckApartFrom) {
    if (!checked) {
      Discard none;
      VESK_RETURN_IF_ERROR(jsonForm(body, none));
    }
    Buffer text(kStreamBuffer, &out);
    // Checked: only the writes can fail now.
    jsonFormChecked(body, text);
    if (!text.Flush()) return Error::New("writing the output failed");
    return Ok();
  }
  Buffer text(indentedEstimate(body.size()));
  VESK_RETURN_IF_ERROR(jsonForm(body, text));
  out.write(text.Data(), static_cast<std::streamsize>(text.Size()));
  if (!out) return Error::New("writing the output failed");
  return Ok();
}

Result<std::string> JSONForm(std::string_view body) {
  Buffer text(indentedEstimate(body.size()));
  VESK_RETURN_IF_ERROR(jsonForm(body, text));
  return std::string(text.Data(), text.Size());
}

}  // namespace vesk::json
