#include "catalog/decode.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The reader's result types trip GCC's flow analysis once inlined; the
// values are only read after their type was checked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "store/store.h"

namespace vesk::catalog {
namespace internal {

// The text a catalog was read from, and where in it each tool's input
// schema stands. Those places are found on first use only: the start-up
// path checks the schemas but builds nothing for them.
struct source {
  Text text;
  bool embedded = false;  // the catalog is the "body" of a cache record
  // No member that the decoder reads twice ("tools", "body"), so the first
  // one found is the one that counts and a search may stop there.
  bool single = true;

  // The text of one tool's schema (empty when it has none) and of the body.
  std::string_view Schema(size_t index);
  std::string_view Body();

  // Finds the schemas up to tool `limit` (all of them, and the body, when
  // it cannot stop early).
  void locate(size_t limit);
  std::mutex mu;
  bool complete = false;
  std::string_view body;
  std::vector<std::string_view> schemas;  // by tool index
};

}  // namespace internal

struct Tool::lazySchema {
  std::shared_ptr<internal::source> src;
  size_t index = 0;
  std::once_flag once;
  json::Value value;
  std::string text;  // for schemas set by hand
  bool byHand = false;
};

namespace internal {
namespace {

namespace dom = simdjson::dom;
namespace od = simdjson::ondemand;

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The field a member name selects, matched as record fields are: exactly,
// else ignoring case. -1 when it selects none.
template <size_t N>
int fieldOf(std::string_view key, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) return int(i);
  }
  const bool ascii = isASCII(key);
  for (size_t i = 0; i < N; ++i) {
    if (ascii ? equalFoldASCII(key, names[i]) : EqualFold(key, names[i])) return int(i);
  }
  return -1;
}

constexpr std::string_view kCacheNames[] = {"host", "fetched_at", "etag", "body"};
constexpr std::string_view kCatalogNames[] = {"version", "groups", "resolvers", "tools"};
constexpr std::string_view kToolNames[] = {"name",        "title",  "description", "inputSchema",
                                           "annotations", "scopes", "cli",         "path"};
constexpr int kBody = 3, kTools = 3, kInputSchema = 3;

// Views of an element whose type was checked.
dom::object objectOf(dom::element e) {
  dom::object o;
  if (e.get_object().get(o)) return {};
  return o;
}
dom::array arrayOf(dom::element e) {
  dom::array a;
  if (e.get_array().get(a)) return {};
  return a;
}
std::string_view textOf(dom::element e) {
  std::string_view s;
  if (e.get_string().get(s)) return {};
  return s;
}

std::string_view kindName(dom::element_type t) {
  switch (t) {
    case dom::element_type::ARRAY: return "array";
    case dom::element_type::OBJECT: return "object";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return "number";
    case dom::element_type::STRING: return "string";
    case dom::element_type::BOOL: return "bool";
    case dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

// Reads the records of an already checked document with the rules of a
// typed decoder: a member of the wrong JSON type fails the document, null
// leaves a field as it is, unknown members are ignored. Input schemas are
// checked as the Schema record would read them, and left as text.
class decoder {
 public:
  explicit decoder(std::shared_ptr<source> src) : src_(std::move(src)) {}

  // After a failure: the path of the member (innermost segment first).
  std::vector<std::string> where;

  Error Failure() const {
    std::string path;
    for (auto it = where.rbegin(); it != where.rend(); ++it) {
      if (!path.empty() && (*it)[0] != '[') path += '.';
      path += *it;
    }
    if (path.empty()) return Error::New(Format("json: cannot unmarshal {} into value of type {}", got_, want_));
    return Error::New(Format("json: cannot unmarshal {} into field {} of type {}", got_, path, want_));
  }

  bool Catalog(dom::element e, catalog::Catalog& c) {
    return record(e, "catalog.Catalog", kCatalogNames, [&](int i, dom::element v) {
      switch (i) {
        case 0: return string(v, c.Version);
        case 1: return groups(v, c);
        case 2: return resolvers(v, c);
        default:
          if (toolsSeen_++ > 0) src_->single = false;
          return tools(v, c);
      }
    });
  }

  bool Cache(dom::element e, CacheFile& f) {
    return record(e, "cache record", kCacheNames, [&](int i, dom::element v) {
      switch (i) {
        case 0: return string(v, f.host);
        case 1: return string(v, f.fetchedAt);
        case 2: return string(v, f.etag);
        default: {
          if (bodiesSeen_++ > 0) src_->single = false;
          catalog::Catalog c;
          decoder inner(src_);
          if (inner.Catalog(v, c)) {
            f.catalog = Result<catalog::Catalog>(std::move(c));
          } else {
            f.catalog = Result<catalog::Catalog>(inner.Failure());
          }
          return true;
        }
      }
    });
  }

 private:
  bool wrong(dom::element_type got, std::string_view want) {
    got_ = kindName(got);
    want_ = want;
    return false;
  }
  bool at(std::string segment) {
    where.push_back(std::move(segment));
    return false;
  }

  // An object read member by member: fn(field index, value) for the known
  // members; unknown members are dropped.
  template <size_t N, class Fn>
  bool record(dom::element e, std::string_view type, const std::string_view (&names)[N], Fn&& fn) {
    auto t = e.type();
    if (t == dom::element_type::NULL_VALUE) return true;
    if (t != dom::element_type::OBJECT) return wrong(t, type);
    for (dom::key_value_pair m : objectOf(e)) {
      int i = fieldOf(m.key, names);
      if (i >= 0 && !fn(i, m.value)) return at(std::string(names[i]));
    }
    return true;
  }

  bool string(dom::element e, std::string& out) {
    auto t = e.type();
    if (t == dom::element_type::STRING) {
      out.assign(textOf(e));
      return true;
    }
    return t == dom::element_type::NULL_VALUE || wrong(t, "string");
  }
  bool boolean(dom::element e, bool& out) {
    auto t = e.type();
    if (t == dom::element_type::BOOL) {
      if (e.get_bool().get(out)) return false;
      return true;
    }
    return t == dom::element_type::NULL_VALUE || wrong(t, "bool");
  }
  // A list of strings; with out null, only checked.
  bool strings(dom::element e, std::vector<std::string>* out) {
    if (out) out->clear();
    auto t = e.type();
    if (t == dom::element_type::NULL_VALUE) return true;
    if (t != dom::element_type::ARRAY) return wrong(t, "[]string");
    size_t i = 0;
    for (dom::element item : arrayOf(e)) {
      auto it = item.type();
      if (it == dom::element_type::STRING) {
        if (out) out->emplace_back(textOf(item));
      } else if (it == dom::element_type::NULL_VALUE) {
        if (out) out->emplace_back();
      } else {
        wrong(it, "string");
        return at(Format("[{}]", i));
      }
      ++i;
    }
    return true;
  }
  bool stringMap(dom::element e, std::map<std::string, std::string>& out) {
    auto t = e.type();
    if (t == dom::element_type::NULL_VALUE) {
      out.clear();
      return true;
    }
    if (t != dom::element_type::OBJECT) return wrong(t, "map[string]string");
    for (dom::key_value_pair m : objectOf(e)) {
      std::string& value = out[std::string(m.key)];
      value.clear();
      if (!string(m.value, value)) return at(std::string(m.key));
    }
    return true;
  }

  // A schema, checked as the Schema record reads it.
  bool schema(dom::element e) {
    static constexpr std::string_view kNames[] = {"type",  "description", "properties", "required",
                                                  "items", "enum",        "anyOf",      "default",
                                                  "format", "additionalProperties"};
    return record(e, "catalog.Schema", kNames, [&](int i, dom::element v) -> bool {
      auto t = v.type();
      switch (i) {
        case 0:  // one type name, or a list of them
          return t == dom::element_type::STRING || strings(v, nullptr);
        case 1:
        case 8:
          return t == dom::element_type::STRING || t == dom::element_type::NULL_VALUE || wrong(t, "string");
        case 2:
          if (t == dom::element_type::NULL_VALUE) return true;
          if (t != dom::element_type::OBJECT) return wrong(t, "map[string]catalog.Schema");
          for (dom::key_value_pair m : objectOf(v)) {
            if (!schema(m.value)) return at(std::string(m.key));
          }
          return true;
        case 3: return strings(v, nullptr);
        case 4: return schema(v);
        case 5: return t == dom::element_type::ARRAY || t == dom::element_type::NULL_VALUE || wrong(t, "[]interface {}");
        case 6: {
          if (t == dom::element_type::NULL_VALUE) return true;
          if (t != dom::element_type::ARRAY) return wrong(t, "[]catalog.Schema");
          size_t k = 0;
          for (dom::element branch : arrayOf(v)) {
            if (!schema(branch)) return at(Format("[{}]", k));
            ++k;
          }
          return true;
        }
        default: return true;  // default, additionalProperties: any JSON
      }
    });
  }

  bool groups(dom::element e, catalog::Catalog& c) {
    auto t = e.type();
    if (t == dom::element_type::NULL_VALUE) {
      c.Groups.clear();
      c.HasGroups = false;
      return true;
    }
    if (t != dom::element_type::OBJECT) return wrong(t, "map[string]catalog.GroupInfo");
    c.HasGroups = true;
    static constexpr std::string_view kNames[] = {"summary", "aliases"};
    for (dom::key_value_pair m : objectOf(e)) {
      GroupInfo& g = c.Groups[std::string(m.key)];
      bool ok = record(m.value, "catalog.GroupInfo", kNames, [&](int i, dom::element v) {
        return i == 0 ? string(v, g.Summary) : strings(v, &g.Aliases);
      });
      if (!ok) return at(std::string(m.key));
    }
    return true;
  }

  bool resolvers(dom::element e, catalog::Catalog& c) {
    auto t = e.type();
    if (t == dom::element_type::NULL_VALUE) {
      c.Resolvers.clear();
      return true;
    }
    if (t != dom::element_type::OBJECT) return wrong(t, "map[string]catalog.Resolver");
    static constexpr std::string_view kNames[] = {"tool", "input", "items"};
    for (dom::key_value_pair m : objectOf(e)) {
      catalog::Resolver& r = c.Resolvers[std::string(m.key)];
      bool ok = record(m.value, "catalog.Resolver", kNames, [&](int i, dom::element v) {
        if (i == 0) return string(v, r.Tool);
        if (i == 2) return string(v, r.Items);
        return stringMap(v, r.Input);
      });
      if (!ok) return at(std::string(m.key));
    }
    return true;
  }

  bool tools(dom::element e, catalog::Catalog& c) {
    c.Tools.clear();
    auto t = e.type();
    if (t == dom::element_type::NULL_VALUE) return true;
    if (t != dom::element_type::ARRAY) return wrong(t, "[]catalog.Tool");
    dom::array arr = arrayOf(e);
    c.Tools.reserve(arr.size());
    size_t i = 0;
    for (dom::element item : arr) {
      c.Tools.emplace_back();
      if (!tool(item, c.Tools.back(), i)) return at(Format("[{}]", i));
      ++i;
    }
    return true;
  }

  bool tool(dom::element e, catalog::Tool& tool, size_t index) {
    static constexpr std::string_view kHints[] = {"readOnlyHint", "destructiveHint", "idempotentHint",
                                                  "openWorldHint"};
    static constexpr std::string_view kCLI[] = {"group", "verb", "arg", "pairs", "list"};
    static constexpr std::string_view kList[] = {"items", "columns"};
    return record(e, "catalog.Tool", kToolNames, [&](int i, dom::element v) -> bool {
      switch (i) {
        case 0: return string(v, tool.Name);
        case 1: return string(v, tool.Title);
        case 2: return string(v, tool.Description);
        case 3:
          if (!schema(v)) return false;
          if (!tool.schema_) {
            tool.schema_ = std::make_shared<Tool::lazySchema>();
            tool.schema_->src = src_;
            tool.schema_->index = index;
          }
          return true;
        case 4:
          return record(v, "catalog.Annotations", kHints, [&](int h, dom::element hint) {
            bool* fields[] = {&tool.Annotations.ReadOnlyHint, &tool.Annotations.DestructiveHint,
                              &tool.Annotations.IdempotentHint, &tool.Annotations.OpenWorldHint};
            return boolean(hint, *fields[h]);
          });
        case 5: return strings(v, &tool.Scopes);
        case 6:
          return record(v, "catalog.ToolCLI", kCLI, [&](int k, dom::element cli) -> bool {
            std::string* fields[] = {&tool.CLI.Group, &tool.CLI.Verb, &tool.CLI.Arg, &tool.CLI.Pairs};
            if (k < 4) return string(cli, *fields[k]);
            if (cli.type() == dom::element_type::NULL_VALUE) {
              tool.CLI.List.reset();
              return true;
            }
            if (!tool.CLI.List) tool.CLI.List.emplace();
            ListSpec& list = *tool.CLI.List;
            return record(cli, "catalog.ListSpec", kList, [&](int l, dom::element spec) {
              return l == 0 ? string(spec, list.Items) : strings(spec, &list.Columns);
            });
          });
        default: return string(v, tool.Path);
      }
    });
  }

  std::shared_ptr<source> src_;
  std::string_view got_, want_;
  int toolsSeen_ = 0, bodiesSeen_ = 0;
};

dom::parser& parser() {
  // Kept for the thread: its buffers are sized by the largest document.
  thread_local dom::parser p;
  return p;
}

// The message for a document the reader refused, worded as the json
// module's own parser words it (only on this failure path).
std::string syntaxMessage(std::string_view text, simdjson::error_code code) {
  if (code == simdjson::DEPTH_ERROR) return "exceeded max depth";
  auto parsed = json::Parse(text);
  if (!parsed) return parsed.error().Text();
  return simdjson::error_message(code);
}

Result<dom::element> read(const Text& text) {
  dom::element root;
  if (auto code = parser().parse(text.view.data(), text.view.size(), false).get(root)) {
    return Error::New(syntaxMessage(text.view, code));
  }
  return root;
}

// --- finding the text of the schemas ---

std::string_view trimEnd(const char* begin, const char* end) {
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
  return std::string_view(begin, size_t(end - begin));
}

// Walks a document already checked by the reader, taking the text of the
// values it needs; names are matched as the decoder matches them, and the
// last member of a name counts, as it does there.
class locator {
 public:
  locator(od::document& doc, std::string_view text, source& src, size_t limit)
      : doc_(doc), text_(text), src_(src), limit_(limit) {}

  bool stopped = false;

  void Cache(od::object obj) {
    for (auto m : obj) {
      od::field f;
      std::string_view key;
      if (std::move(m).get(f) || f.unescaped_key().get(key)) return;
      if (fieldOf(key, kCacheNames) != kBody) continue;
      const char* start = f.value().raw_json_token().data();
      Catalog(f.value());
      if (stopped) return;
      src_.body = spanFrom(start);
    }
  }

  void Catalog(od::value v) {
    od::object obj;
    if (v.get_object().get(obj)) return;
    for (auto m : obj) {
      od::field f;
      std::string_view key;
      if (std::move(m).get(f) || f.unescaped_key().get(key)) return;
      if (fieldOf(key, kCatalogNames) != kTools) continue;
      src_.schemas.clear();
      od::array tools;
      if (f.value().get_array().get(tools)) continue;
      for (auto t : tools) {
        od::value tool;
        if (std::move(t).get(tool)) return;
        src_.schemas.push_back(schemaOf(tool));
        if (src_.single && src_.schemas.size() > limit_) {
          stopped = true;
          return;
        }
      }
    }
  }

 private:
  std::string_view schemaOf(od::value tool) {
    std::string_view found;
    od::object obj;
    if (tool.get_object().get(obj)) return found;
    for (auto m : obj) {
      od::field f;
      std::string_view key;
      if (std::move(m).get(f) || f.unescaped_key().get(key)) break;
      if (fieldOf(key, kToolNames) != kInputSchema) continue;
      od::object schema;
      std::string_view raw;
      found = "null";  // the only other value the decoder let through
      if (!f.value().get_object().get(schema) && !schema.raw_json().get(raw)) {
        found = trimEnd(raw.data(), raw.data() + raw.size());
      }
    }
    return found;
  }
  std::string_view spanFrom(const char* start) {
    const char* stop = text_.data() + text_.size();
    const char* here;
    if (!doc_.current_location().get(here)) stop = here;
    return trimEnd(start, stop);
  }

  od::document& doc_;
  std::string_view text_;
  source& src_;
  size_t limit_;
};

}  // namespace

std::string_view source::Schema(size_t index) {
  std::lock_guard lock(mu);
  if (index >= schemas.size() && !complete) locate(index);
  return index < schemas.size() ? schemas[index] : std::string_view();
}

std::string_view source::Body() {
  std::lock_guard lock(mu);
  if (!complete) locate(SIZE_MAX);
  return body;
}

void source::locate(size_t limit) {
  schemas.clear();
  thread_local od::parser p;
  od::document doc;
  simdjson::padded_string_view view(text.view.data(), text.view.size(), text.capacity);
  if (p.iterate(view).get(doc)) return;
  locator l(doc, text.view, *this, limit);
  if (embedded) {
    od::object obj;
    if (!doc.get_object().get(obj)) l.Cache(obj);
  } else {
    body = text.view;
    od::value root;
    if (!doc.get_value().get(root)) l.Catalog(root);
  }
  complete = !l.stopped;
}

Text Padded(std::string_view text) {
  auto s = std::make_shared<std::string>();
  s->reserve(text.size() + simdjson::SIMDJSON_PADDING);
  s->assign(text);
  return Text{*s, s->capacity(), s};
}

Result<Text> ReadPadded(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Text{};
    return Error::Of(store::PathError{"open", path, errno});
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return Error::Of(store::PathError{"stat", path, code});
  }
  // Mapping a large file saves copying it; the bytes past its end up to
  // the page's end read as zeros, which is the padding the reader needs.
  const size_t size = size_t(st.st_size);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t room = (page - size % page) % page;
  if (S_ISREG(st.st_mode) && size >= (size_t(1) << 16) && room >= simdjson::SIMDJSON_PADDING) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      std::shared_ptr<const void> owner(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
      return Text{std::string_view(static_cast<const char*>(map), size), size + room, std::move(owner)};
    }
  }
  auto s = std::make_shared<std::string>();
  s->reserve(size + simdjson::SIMDJSON_PADDING);
  s->resize(size);
  size_t got = 0;
  for (;;) {
    if (got == s->size()) {
      // Grown since fstat: read on in steps.
      s->reserve(s->size() + 65536 + simdjson::SIMDJSON_PADDING);
      s->resize(s->size() + 65536);
    }
    ssize_t n = ::read(fd, s->data() + got, s->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return Error::Of(store::PathError{"read", path, code});
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  s->resize(got);
  if (s->capacity() < got + simdjson::SIMDJSON_PADDING) s->reserve(got + simdjson::SIMDJSON_PADDING);
  return Text{*s, s->capacity(), s};
}

Error Invalid(const Error& cause) { return Error::Wrap("the tool list is not valid: " + cause.Text(), cause); }

Result<Catalog> ParseOwned(Text text) {
  auto root = read(text);
  if (!root) return Invalid(root.error());
  auto src = std::make_shared<source>();
  src->text = text;
  decoder d(src);
  Catalog c;
  if (!d.Catalog(*root, c)) return Invalid(d.Failure());
  return c;
}

Result<CacheFile> DecodeCacheFile(Text text) {
  VESK_ASSIGN_OR_RETURN(dom::element root, read(text));
  auto src = std::make_shared<source>();
  src->text = text;
  src->embedded = true;
  decoder d(src);
  CacheFile f;
  if (!d.Cache(root, f)) return d.Failure();
  f.body = [src] { return src->Body(); };
  return f;
}

}  // namespace internal

const json::Value& Tool::InputSchema() const {
  static const json::Value kEmpty = json::Value::Object();
  if (!schema_) return kEmpty;
  lazySchema& s = *schema_;
  std::call_once(s.once, [&s] {
    std::string_view text = s.src->Schema(s.index);
    // Checked when the catalog was read, so this parse cannot fail.
    auto parsed = json::Parse(text);
    s.value = parsed.has_value() && parsed->IsObject() ? std::move(*parsed) : json::Value::Object();
  });
  return s.value;
}

std::string_view Tool::InputSchemaJSON() const {
  if (!schema_) return {};
  if (schema_->byHand) return schema_->text;
  return schema_->src->Schema(schema_->index);
}

void Tool::SetInputSchema(json::Value schema) {
  auto lazy = std::make_shared<lazySchema>();
  lazy->byHand = true;
  lazy->text = json::Encode(schema);
  std::call_once(lazy->once, [&] { lazy->value = std::move(schema); });
  schema_ = std::move(lazy);
}

const Tool* Catalog::Tool(std::string_view name) const {
  for (const auto& t : Tools) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

Result<Catalog> Parse(std::string_view body) { return internal::ParseOwned(internal::Padded(body)); }

}  // namespace vesk::catalog
