// Catalog documents read in one pass straight off their bytes, with the
// rules of a typed record decoder: member names matched exactly or else
// ignoring case, a member of the wrong JSON type fails the document, null
// leaves a field as it is (and empties a list or a map), unknown members
// are checked as JSON and dropped. Input schemas are checked as the Schema
// record would read them, and kept as the place of their text.
#include "catalog/decode.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "json/scan.h"

namespace vesk::catalog {

namespace scan = json::scan;

struct Tool::lazySchema {
  std::string_view text;  // no data(): the tool has no schema
  std::once_flag once;
  std::unique_ptr<json::Value> value;
};

namespace internal {
namespace {

// What the tools of one catalog point into: the document's text, the
// decoded form of the few texts that had escapes, and one schema slot per
// tool. Each tool holds an alias of it, so every copy of a tool keeps its
// texts alive, and thousands of tools cost a few allocations, not
// thousands.
struct storage {
  std::shared_ptr<const void> owner;
  std::shared_ptr<const void> known;  // the snapshot the tools were read from
  std::deque<std::string> unescaped;
  std::unique_ptr<Tool::lazySchema[]> slots;
};

// A schema set by hand, with the text it was encoded to, and the storage
// the tool's other texts may still point into.
struct handSchema {
  Tool::lazySchema schema;
  std::string text;
  std::shared_ptr<const void> storage;
};

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The field a member name selects: exactly, else ignoring case. -1 when
// it selects none. Folding keeps the length of ASCII text, so only names
// of the key's length need a look; other text folds by Unicode rules.
template <size_t N>
int fieldOf(std::string_view key, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) return int(i);
  }
  if (isASCII(key)) {
    for (size_t i = 0; i < N; ++i) {
      if (key.size() == names[i].size() && equalFoldASCII(key, names[i])) return int(i);
    }
    return -1;
  }
  for (size_t i = 0; i < N; ++i) {
    if (EqualFold(key, names[i])) return int(i);
  }
  return -1;
}

constexpr std::string_view kCacheNames[] = {"host", "fetched_at", "etag", "body"};
constexpr std::string_view kCatalogNames[] = {"version", "groups", "resolvers", "tools"};
constexpr std::string_view kToolNames[] = {"name",        "title",  "description", "inputSchema",
                                           "annotations", "scopes", "cli",         "path"};
constexpr std::string_view kSchemaNames[] = {"type",  "description", "properties", "required",
                                             "items", "enum",        "anyOf",      "default",
                                             "format", "additionalProperties"};
constexpr std::string_view kGroupNames[] = {"summary", "aliases"};
constexpr std::string_view kResolverNames[] = {"tool", "input", "items"};
constexpr std::string_view kHintNames[] = {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"};
constexpr std::string_view kCLINames[] = {"group", "verb", "arg", "pairs", "list"};
constexpr std::string_view kListNames[] = {"items", "columns"};

// The scanner's SkipSpace with the usual case first: a cache file is
// compact JSON, so nearly every call finds no white space at all.
inline const char* skipSpace(const char* p, const char* end) {
  return p < end && static_cast<unsigned char>(*p) > ' ' ? p : scan::SkipSpace(p, end);
}

// The kind of the value that starts with c, as a decoder names it in
// messages; nullptr when no value starts so.
const char* kindOf(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't': case 'f': return "bool";
    case 'n': return "null";
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return "number";
    default: return nullptr;
  }
}

// Reads records off the text. Every reading function consumes exactly one
// value at p_ (white space before it included) and returns false on a
// fault: a syntax fault in fault_, or else a value of the wrong type in
// got_/want_ with the member's path in where_.
class decoder {
 public:
  explicit decoder(std::string_view text)
      : base_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The text was decoded in full before and known is what Snapshot made
  // of it then: strings need no second check, and the tools are read from
  // known instead of the text.
  void Known(const Text& known) {
    known_ = known.view;
    knownOwner_ = known.owner;
  }
  bool checked() const { return known_.data() != nullptr; }
  // The offsets of the tools array in the text, after a full decode.
  uint32_t ToolsBegin() const { return toolsBegin_; }
  uint32_t ToolsEnd() const { return toolsEnd_; }

  bool Syntax() const { return fault_.code != scan::Fault::None; }
  Error SyntaxError() const { return scan::ToError(fault_); }
  Error TypeError() const {
    std::string path;
    for (auto it = where_.rbegin(); it != where_.rend(); ++it) {
      if (!path.empty() && (*it)[0] != '[') path += '.';
      path += *it;
    }
    if (path.empty()) return Error::New(Format("json: cannot unmarshal {} into value of type {}", got_, want_));
    return Error::New(Format("json: cannot unmarshal {} into field {} of type {}", got_, path, want_));
  }

  // Nothing but white space is left.
  bool Rest() {
    if (skipSpace(p_, end_) == end_) return true;
    scan::Fail(fault_, scan::Fault::Trailing);
    return false;
  }

  // Any one value, checked.
  bool Skip();

  // schemas gets the text of each tool's schema; texts that need decoding
  // go to st.
  bool Catalog(catalog::Catalog& c, std::vector<std::string_view>& schemas, storage& st) {
    store_ = &st;
    return record("catalog.Catalog", kCatalogNames, [&](int i) {
      switch (i) {
        case 0: return string(&c.Version);
        case 1: return groups(c);
        case 2: return resolvers(c);
        default: return tools(c, schemas);
      }
    });
  }

  bool Cache(CacheFile& f, const std::shared_ptr<const void>& owner) {
    return record("cache record", kCacheNames, [&](int i) {
      switch (i) {
        case 0: return string(&f.host);
        case 1: return string(&f.fetchedAt);
        case 2: return string(&f.etag);
        default: return body(f, owner);
      }
    });
  }

 private:
  // p_ at the next value's first character.
  bool next() {
    p_ = skipSpace(p_, end_);
    return p_ != end_ || atEnd();
  }
  bool atEnd() {
    scan::Fail(fault_, scan::Fault::End);
    return false;
  }
  bool deep() {
    scan::Fail(fault_, scan::Fault::Deep);
    return false;
  }
  bool failChar(const char* context) {
    scan::FailChar(fault_, static_cast<unsigned char>(*p_), context);
    return false;
  }
  // The value at p_ is not of the type wanted.
  bool wrong(std::string_view want) {
    const char* got = kindOf(*p_);
    if (got == nullptr) return failChar("looking for beginning of value");
    got_ = got;
    want_ = want;
    return false;
  }
  // Names the member that failed, on the way out.
  bool at(std::string_view segment) {
    where_.emplace_back(segment);
    return false;
  }
  bool literal(std::string_view word) {
    const char* q = scan::Literal(p_, end_, word, fault_);
    if (q == nullptr) return false;
    p_ = q;
    return true;
  }
  bool null() { return literal("null"); }

  // p_ at '"': the text between the quotes.
  bool rawString(std::string_view& raw, bool& escaped) {
    const char* start = p_ + 1;
    // Every string is checked, even with a snapshot that fits the text: the
    // snapshot only spares the tools it describes, and the cache directory
    // may hold a forged one.
    const char* q = scan::String(start, end_, escaped, fault_);
    if (q == nullptr) return false;
    raw = std::string_view(start, size_t(q - 1 - start));
    p_ = q;
    return true;
  }
  static void assign(std::string& out, std::string_view raw, bool escaped) {
    if (escaped) {
      out.clear();
      // rawString checked every escape of raw.
      (void)scan::AppendUnescaped(out, raw.data(), raw.data() + raw.size());
    } else {
      out.assign(raw);
    }
  }

  // An object, fn(name) reading each member's value.
  template <class Fn>
  bool members(Fn&& fn) {
    if (depth_ == json::kMaxDepth) return deep();
    ++depth_;
    p_ = skipSpace(p_ + 1, end_);
    if (p_ == end_) return atEnd();
    if (*p_ != '}') {
      std::string unescaped;
      for (;;) {
        if (*p_ != '"') return failChar("looking for beginning of object key string");
        std::string_view key;
        bool escaped;
        if (!rawString(key, escaped)) return false;
        if (escaped) {
          assign(unescaped, key, true);
          key = unescaped;
        }
        p_ = skipSpace(p_, end_);
        if (p_ == end_) return atEnd();
        if (*p_ != ':') return failChar("after object key");
        ++p_;
        if (!fn(key)) return false;
        p_ = skipSpace(p_, end_);
        if (p_ == end_) return atEnd();
        if (*p_ == '}') break;
        if (*p_ != ',') return failChar("after object key:value pair");
        p_ = skipSpace(p_ + 1, end_);
        if (p_ == end_) return atEnd();
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // An array, fn(index) reading each element.
  template <class Fn>
  bool elements(Fn&& fn) {
    if (depth_ == json::kMaxDepth) return deep();
    ++depth_;
    p_ = skipSpace(p_ + 1, end_);
    if (p_ == end_) return atEnd();
    if (*p_ != ']') {
      for (size_t i = 0;; ++i) {
        if (!fn(i)) return false;
        p_ = skipSpace(p_, end_);
        if (p_ == end_) return atEnd();
        if (*p_ == ']') break;
        if (*p_ != ',') return failChar("after array element");
        ++p_;
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // A record: fn(field index) reads the value of each known member.
  template <size_t N, class Fn>
  bool record(std::string_view type, const std::string_view (&names)[N], Fn&& fn) {
    if (!next()) return false;
    if (*p_ == 'n') return null();
    if (*p_ != '{') return wrong(type);
    return members([&](std::string_view key) {
      int i = fieldOf(key, names);
      if (i < 0) return Skip();
      return fn(i) || at(names[i]);
    });
  }

  // A string kept as a view of the text (or of its decoded form).
  bool view(std::string_view& out) {
    if (!next()) return false;
    if (*p_ == '"') {
      bool escaped;
      if (!rawString(out, escaped)) return false;
      if (escaped) {
        std::string& text = store_->unescaped.emplace_back();
        assign(text, out, true);
        out = text;
      }
      return true;
    }
    if (*p_ == 'n') return null();
    return wrong("string");
  }
  // A string, kept in *out unless out is null.
  bool string(std::string* out) {
    if (!next()) return false;
    if (*p_ == '"') {
      std::string_view raw;
      bool escaped;
      if (!rawString(raw, escaped)) return false;
      if (out) assign(*out, raw, escaped);
      return true;
    }
    if (*p_ == 'n') return null();
    return wrong("string");
  }
  bool boolean(bool& out) {
    if (!next()) return false;
    switch (*p_) {
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': return null();
      default: return wrong("bool");
    }
  }
  // A list of strings, kept in *out unless out is null.
  bool strings(std::vector<std::string>* out) {
    if (!next()) return false;
    if (out) out->clear();
    if (*p_ == 'n') return null();
    if (*p_ != '[') return wrong("[]string");
    return elements([&](size_t i) {
      if (!next()) return false;
      if (*p_ == '"' || *p_ == 'n') {
        std::string* item = out ? &out->emplace_back() : nullptr;
        return string(item);
      }
      wrong("string");
      return at(Format("[{}]", i));
    });
  }
  // A list of strings kept as views, as view keeps one.
  bool views(std::vector<std::string_view>& out) {
    if (!next()) return false;
    out.clear();
    if (*p_ == 'n') return null();
    if (*p_ != '[') return wrong("[]string");
    return elements([&](size_t i) {
      if (!next()) return false;
      if (*p_ == '"' || *p_ == 'n') return view(out.emplace_back());
      wrong("string");
      return at(Format("[{}]", i));
    });
  }
  bool stringMap(std::map<std::string, std::string>& out) {
    if (!next()) return false;
    if (*p_ == 'n') {
      out.clear();
      return null();
    }
    if (*p_ != '{') return wrong("map[string]string");
    return members([&](std::string_view key) {
      std::string& value = out[std::string(key)];
      value.clear();
      return string(&value) || at(key);
    });
  }

  // A schema, checked as the Schema record reads it.
  bool schema() {
    return record("catalog.Schema", kSchemaNames, [&](int i) -> bool {
      switch (i) {
        case 0:  // one type name, or a list of them
          if (!next()) return false;
          return *p_ == '"' ? string(nullptr) : strings(nullptr);
        case 1:
        case 8: return string(nullptr);
        case 2:
          if (!next()) return false;
          if (*p_ == 'n') return null();
          if (*p_ != '{') return wrong("map[string]catalog.Schema");
          return members([&](std::string_view key) { return schema() || at(key); });
        case 3: return strings(nullptr);
        case 4: return schema();
        case 5:
          if (!next()) return false;
          if (*p_ != '[' && *p_ != 'n') return wrong("[]interface {}");
          return Skip();
        case 6:
          if (!next()) return false;
          if (*p_ == 'n') return null();
          if (*p_ != '[') return wrong("[]catalog.Schema");
          return elements([&](size_t k) { return schema() || at(Format("[{}]", k)); });
        default: return Skip();  // default, additionalProperties: any JSON
      }
    });
  }

  bool groups(catalog::Catalog& c) {
    if (!next()) return false;
    if (*p_ == 'n') {
      c.Groups.clear();
      c.HasGroups = false;
      return null();
    }
    if (*p_ != '{') return wrong("map[string]catalog.GroupInfo");
    c.HasGroups = true;
    return members([&](std::string_view key) {
      GroupInfo& g = c.Groups[std::string(key)];
      g = GroupInfo{};
      return record("catalog.GroupInfo", kGroupNames,
                    [&](int i) { return i == 0 ? string(&g.Summary) : strings(&g.Aliases); }) ||
             at(key);
    });
  }

  bool resolvers(catalog::Catalog& c) {
    if (!next()) return false;
    if (*p_ == 'n') {
      c.Resolvers.clear();
      return null();
    }
    if (*p_ != '{') return wrong("map[string]catalog.Resolver");
    return members([&](std::string_view key) {
      catalog::Resolver& r = c.Resolvers[std::string(key)];
      r = catalog::Resolver{};
      return record("catalog.Resolver", kResolverNames,
                    [&](int i) {
                      if (i == 0) return string(&r.Tool);
                      if (i == 2) return string(&r.Items);
                      return stringMap(r.Input);
                    }) ||
             at(key);
    });
  }

  bool tools(catalog::Catalog& c, std::vector<std::string_view>& schemas) {
    c.Tools.clear();
    schemas.clear();
    if (!next()) return false;
    if (*p_ == 'n') return null();
    if (*p_ != '[') return wrong("[]catalog.Tool");
    if (checked()) {
      // A damaged snapshot fails the decode as a syntax fault would; the
      // caller then decodes the text in full.
      const char* after = knownTools(c, schemas);
      if (after == nullptr) return atEnd();
      p_ = after;
      return true;
    }
    toolsBegin_ = uint32_t(p_ - base_);
    const bool done = toolsArray(c, schemas);
    toolsEnd_ = uint32_t(p_ - base_);
    return done;
  }

  // The tools as the snapshot has them; the position after the array, or
  // nullptr when the snapshot does not fit the text.
  const char* knownTools(catalog::Catalog& c, std::vector<std::string_view>& schemas);

  bool toolsArray(catalog::Catalog& c, std::vector<std::string_view>& schemas) {
    // Room for the tools the rest of the text could hold at a guess of their
    // size, so that the list is not copied as it grows: room past the last
    // tool is never written, so it costs no memory.
    const size_t guess = std::min(size_t(end_ - p_) / 1024 + 16, size_t(1) << 20);
    c.Tools.reserve(guess);
    schemas.reserve(guess);
    return elements([&](size_t i) {
      catalog::Tool& t = c.Tools.emplace_back();
      std::string_view& text = schemas.emplace_back();
      return tool(t, text) || at(Format("[{}]", i));
    });
  }

  bool tool(catalog::Tool& t, std::string_view& schemaText) {
    return record("catalog.Tool", kToolNames, [&](int i) -> bool {
      switch (i) {
        case 0: return view(t.Name);
        case 1: return view(t.Title);
        case 2: return view(t.Description);
        case 3: {
          if (!next()) return false;
          const char* start = p_;
          if (!schema()) return false;
          schemaText = std::string_view(start, size_t(p_ - start));
          return true;
        }
        case 4:
          return record("catalog.Annotations", kHintNames, [&](int h) {
            bool* fields[] = {&t.Annotations.ReadOnlyHint, &t.Annotations.DestructiveHint,
                              &t.Annotations.IdempotentHint, &t.Annotations.OpenWorldHint};
            return boolean(*fields[h]);
          });
        case 5: return views(t.Scopes);
        case 6: return cli(t.CLI);
        default: return view(t.Path);
      }
    });
  }

  bool cli(ToolCLI& cli) {
    return record("catalog.ToolCLI", kCLINames, [&](int k) -> bool {
      std::string* fields[] = {&cli.Group, &cli.Verb, &cli.Arg, &cli.Pairs};
      if (k < 4) return string(fields[k]);
      if (!next()) return false;
      if (*p_ == 'n') {
        cli.List.reset();
        return null();
      }
      if (!cli.List) cli.List.emplace();
      ListSpec& list = *cli.List;
      return record("catalog.ListSpec", kListNames,
                    [&](int l) { return l == 0 ? string(&list.Items) : strings(&list.Columns); });
    });
  }

  // The body of a cache record: a catalog that does not decode leaves the
  // record usable (its tag still names the document), so a type fault
  // there is kept and the body read on as plain JSON.
  bool body(CacheFile& f, const std::shared_ptr<const void>& owner);

  const char* base_;
  const char* p_;
  const char* end_;
  std::string_view known_;
  std::shared_ptr<const void> knownOwner_;
  uint32_t toolsBegin_ = 0, toolsEnd_ = 0;
  storage* store_ = nullptr;
  int depth_ = 0;
  scan::Fault fault_;
  std::string_view got_, want_;
  std::vector<std::string> where_;  // innermost first
};

// A snapshot holds the tools of a catalog decoded in full before, in a
// form read back without scanning: a count of 32-bit words, the words, then
// a byte area. A text is two words, its offset and its length; the length's
// top bit says the offset is into the byte area, not into the document.
// The words: the tools array's begin and end offsets and the number of
// tools, then for each tool its Name, Title, Description and Path, the
// hints as bits, the scopes (a count, then the texts), Group, Verb, Arg and
// Pairs, the list (0, or 1 and Items and the columns as a count and texts),
// and the input schema's offset and length (a length of 0: none).
constexpr uint32_t kInBytes = 0x80000000u;

class snapshotWriter {
 public:
  explicit snapshotWriter(std::string_view text) : text_(text) {}
  void word(uint32_t w) { words_.push_back(w); }
  void text(std::string_view s) {
    const char* base = text_.data();
    if (s.data() != nullptr && s.data() >= base && s.data() + s.size() <= base + text_.size()) {
      word(uint32_t(s.data() - base));
      word(uint32_t(s.size()));
    } else {
      word(uint32_t(bytes_.size()));
      word(uint32_t(s.size()) | kInBytes);
      bytes_.append(s);
    }
  }
  std::string Finish() const {
    const uint32_t n = uint32_t(words_.size());
    std::string out(reinterpret_cast<const char*>(&n), 4);
    out.append(reinterpret_cast<const char*>(words_.data()), words_.size() * 4);
    out += bytes_;
    return out;
  }

 private:
  std::string_view text_;
  std::vector<uint32_t> words_;
  std::string bytes_;
};

const char* decoder::knownTools(catalog::Catalog& c, std::vector<std::string_view>& schemas) {
  const std::string_view k = known_;
  uint32_t n = 0;
  if (k.size() < 4) return nullptr;
  std::memcpy(&n, k.data(), 4);
  if ((k.size() - 4) / 4 < n) return nullptr;
  const char* words = k.data() + 4;
  const std::string_view bytes = k.substr(4 + size_t(n) * 4);
  const std::string_view text(base_, size_t(end_ - base_));
  size_t i = 0;
  bool ok = true;
  auto word = [&]() -> uint32_t {
    if (i >= n) {
      ok = false;
      return 0;
    }
    uint32_t w;
    std::memcpy(&w, words + 4 * i++, 4);
    return w;
  };
  auto str = [&]() -> std::string_view {
    const uint32_t off = word();
    uint32_t len = word();
    const std::string_view from = (len & kInBytes) != 0 ? bytes : text;
    len &= ~kInBytes;
    if (!ok || off > from.size() || len > from.size() - off) {
      ok = false;
      return {};
    }
    return from.substr(off, len);
  };
  // A count no larger than the words left, so that a damaged one cannot
  // ask for a huge reservation.
  auto count = [&]() -> uint32_t {
    const uint32_t m = word();
    if (m > n - i) ok = false;
    return ok ? m : 0;
  };
  const uint32_t begin = word(), end = word(), tools = count();
  if (!ok || begin != uint32_t(p_ - base_) || end <= begin || end > text.size()) return nullptr;
  c.Tools.reserve(tools);
  schemas.reserve(tools);
  for (uint32_t t = 0; t < tools && ok; ++t) {
    catalog::Tool& tool = c.Tools.emplace_back();
    tool.Name = str();
    tool.Title = str();
    tool.Description = str();
    tool.Path = str();
    const uint32_t hints = word();
    tool.Annotations = {(hints & 1) != 0, (hints & 2) != 0, (hints & 4) != 0, (hints & 8) != 0};
    const uint32_t scopes = count();
    tool.Scopes.reserve(scopes);
    for (uint32_t j = 0; j < scopes; ++j) tool.Scopes.emplace_back(str());
    tool.CLI.Group = str();
    tool.CLI.Verb = str();
    tool.CLI.Arg = str();
    tool.CLI.Pairs = str();
    if (word() == 1) {
      ListSpec& list = tool.CLI.List.emplace();
      list.Items = str();
      const uint32_t columns = count();
      list.Columns.reserve(columns);
      for (uint32_t j = 0; j < columns; ++j) list.Columns.emplace_back(str());
    }
    const uint32_t at = word(), len = word();
    if (len > 0 && (at > text.size() || len > text.size() - at)) ok = false;
    schemas.push_back(len > 0 && ok ? text.substr(at, len) : std::string_view());
  }
  if (!ok || i != n) {
    c.Tools.clear();
    schemas.clear();
    return nullptr;
  }
  return base_ + end;
}

bool decoder::Skip() {
  // The containers open inside this value, innermost last; true for objects.
  bool open[json::kMaxDepth];
  int n = 0;
  bool escaped;
value:
  if (!next()) return false;
  switch (*p_) {
    case '{':
    case '[': {
      if (depth_ + n == json::kMaxDepth) return deep();
      const bool object = *p_ == '{';
      p_ = skipSpace(p_ + 1, end_);
      if (p_ == end_) return atEnd();
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        goto after;
      }
      open[n++] = object;
      if (object) goto key;
      goto value;
    }
    case '"':
      p_ = scan::String(p_ + 1, end_, escaped, fault_);
      if (p_ == nullptr) return false;
      goto after;
    case 't': if (!literal("true")) return false; goto after;
    case 'f': if (!literal("false")) return false; goto after;
    case 'n': if (!null()) return false; goto after;
    default:
      if (kindOf(*p_) == nullptr) return failChar("looking for beginning of value");
      p_ = scan::Number(p_, end_, fault_);
      if (p_ == nullptr) return false;
      goto after;
  }
after:
  if (n == 0) return true;
  p_ = skipSpace(p_, end_);
  if (p_ == end_) return atEnd();
  if (*p_ == ',') {
    p_ = skipSpace(p_ + 1, end_);
    if (open[n - 1]) goto key;
    goto value;
  }
  if (*p_ != (open[n - 1] ? '}' : ']')) return failChar(open[n - 1] ? "after object key:value pair" : "after array element");
  ++p_;
  --n;
  goto after;
key:
  if (p_ == end_) return atEnd();
  if (*p_ != '"') return failChar("looking for beginning of object key string");
  p_ = scan::String(p_ + 1, end_, escaped, fault_);
  if (p_ == nullptr) return false;
  p_ = skipSpace(p_, end_);
  if (p_ == end_) return atEnd();
  if (*p_ != ':') return failChar("after object key");
  ++p_;
  goto value;
}

// Hands each tool its schema slot, and with it a share of the storage.
void settle(Catalog& c, const std::vector<std::string_view>& schemas, std::shared_ptr<storage> st) {
  if (c.Tools.empty()) return;
  st->slots = std::make_unique<Tool::lazySchema[]>(c.Tools.size());
  for (size_t i = 0; i < c.Tools.size(); ++i) {
    Tool::lazySchema& slot = st->slots[i];
    slot.text = schemas[i];
    c.Tools[i].schema_ = std::shared_ptr<Tool::lazySchema>(st, &slot);
  }
}

bool decoder::body(CacheFile& f, const std::shared_ptr<const void>& owner) {
  if (!next()) return false;
  const char* start = p_;
  // The body's nesting counts from the body, as it does for Parse.
  const int depth = depth_;
  depth_ = 0;
  catalog::Catalog c;
  std::vector<std::string_view> schemas;
  auto st = std::make_shared<storage>();
  st->owner = owner;
  st->known = knownOwner_;
  if (Catalog(c, schemas, *st)) {
    settle(c, schemas, std::move(st));
    f.catalog = Result<catalog::Catalog>(std::move(c));
  } else {
    if (Syntax()) return false;
    f.catalog = Result<catalog::Catalog>(TypeError());
    where_.clear();
    p_ = start;
    depth_ = 0;
    if (!Skip()) return false;
  }
  depth_ = depth;
  f.body = std::string_view(start, size_t(p_ - start));
  return true;
}

// Why a document failed to decode. The whole text counts as checked
// before any of it is decoded, so a syntax fault anywhere comes before a
// type fault met on the way.
Error failure(const decoder& d, std::string_view text) {
  if (d.Syntax()) return d.SyntaxError();
  decoder check(text);
  if (!check.Skip() || !check.Rest()) return check.SyntaxError();
  return d.TypeError();
}

}  // namespace

Text Owned(std::string_view text) {
  auto s = std::make_shared<const std::string>(text);
  return Text{*s, s};
}

Error Invalid(const Error& cause) { return Error::Wrap("the tool list is not valid: " + cause.Text(), cause); }

Result<Catalog> ParseOwned(Text text) {
  decoder d(text.view);
  Catalog c;
  std::vector<std::string_view> schemas;
  auto st = std::make_shared<storage>();
  st->owner = std::move(text.owner);
  if (!d.Catalog(c, schemas, *st) || !d.Rest()) return Invalid(failure(d, text.view));
  settle(c, schemas, std::move(st));
  return c;
}

Result<CacheFile> DecodeCacheFile(Text text, const Text* known) {
  decoder d(text.view);
  CacheFile f;
  if (known != nullptr) d.Known(*known);
  if (!d.Cache(f, text.owner) || !d.Rest()) return failure(d, text.view);
  f.toolsBegin = d.ToolsBegin();
  f.toolsEnd = d.ToolsEnd();
  f.text = std::move(text);
  return f;
}

std::string Snapshot(const CacheFile& f) {
  snapshotWriter w(f.text.view);
  w.word(f.toolsBegin);
  w.word(f.toolsEnd);
  const std::vector<Tool>& tools = f.catalog->value().Tools;
  w.word(uint32_t(tools.size()));
  for (const Tool& t : tools) {
    w.text(t.Name);
    w.text(t.Title);
    w.text(t.Description);
    w.text(t.Path);
    const Annotations& a = t.Annotations;
    w.word(uint32_t(a.ReadOnlyHint) | uint32_t(a.DestructiveHint) << 1 | uint32_t(a.IdempotentHint) << 2 |
           uint32_t(a.OpenWorldHint) << 3);
    w.word(uint32_t(t.Scopes.size()));
    for (const auto& scope : t.Scopes) w.text(scope);
    w.text(t.CLI.Group);
    w.text(t.CLI.Verb);
    w.text(t.CLI.Arg);
    w.text(t.CLI.Pairs);
    w.word(t.CLI.List ? 1 : 0);
    if (t.CLI.List) {
      w.text(t.CLI.List->Items);
      w.word(uint32_t(t.CLI.List->Columns.size()));
      for (const auto& column : t.CLI.List->Columns) w.text(column);
    }
    const std::string_view schema = t.InputSchemaJSON();
    const char* base = f.text.view.data();
    const bool inText = schema.data() != nullptr && schema.data() >= base &&
                        schema.data() + schema.size() <= base + f.text.view.size();
    w.word(inText ? uint32_t(schema.data() - base) : 0);
    w.word(inText ? uint32_t(schema.size()) : 0);
  }
  return w.Finish();
}

}  // namespace internal

const json::Value& Tool::InputSchema() const {
  static const json::Value kEmpty = json::Value::Object();
  if (!schema_ || schema_->text.data() == nullptr) return kEmpty;
  lazySchema& s = *schema_;
  std::call_once(s.once, [&s] {
    // Checked when the catalog was read, so this parse cannot fail.
    auto parsed = json::Parse(s.text);
    s.value = std::make_unique<json::Value>(parsed.has_value() && parsed->IsObject() ? std::move(*parsed)
                                                                                     : json::Value::Object());
  });
  return *s.value;
}

std::string_view Tool::InputSchemaJSON() const { return schema_ ? schema_->text : std::string_view(); }

void Tool::SetInputSchema(json::Value schema) {
  auto made = std::make_shared<internal::handSchema>();
  made->storage = std::move(schema_);
  made->text = json::Encode(schema);
  made->schema.text = made->text;
  std::call_once(made->schema.once,
                 [&] { made->schema.value = std::make_unique<json::Value>(std::move(schema)); });
  schema_ = std::shared_ptr<lazySchema>(made, &made->schema);
}

const Tool* Catalog::Tool(std::string_view name) const {
  for (const auto& t : Tools) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

Result<Catalog> Parse(std::string_view body) { return internal::ParseOwned(internal::Owned(body)); }

}  // namespace vesk::catalog
