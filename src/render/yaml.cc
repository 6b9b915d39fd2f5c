// The YAML form: block style, members in their own order, strings quoted
// whenever a YAML reader could take them for anything but text.
#include "render/render.h"

#include "base/codec.h"
#include "base/strings.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

namespace vesk::render {

namespace internal {

namespace {

// Which bytes make up a plain word, looked up rather than compared: every
// string of a YAML result goes through here.
struct wordTable {
  bool word[256] = {};
  constexpr wordTable() {
    for (int c = 'A'; c <= 'Z'; c++) word[c] = true;
    for (int c = 'a'; c <= 'z'; c++) word[c] = true;
    for (int c = '0'; c <= '9'; c++) word[c] = true;
    for (char c : std::string_view("_./@+-")) word[static_cast<unsigned char>(c)] = true;
  }
};
constexpr wordTable kWords;

bool wordChar(char c) { return kWords.word[static_cast<unsigned char>(c)]; }

// Texts that a YAML reader would take for null or a bool, in any case.
bool reserved(std::string_view s) {
  if (s.size() > 5) return false;
  char lower[5];
  for (size_t i = 0; i < s.size(); i++) lower[i] = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
  std::string_view l(lower, s.size());
  for (std::string_view word : {"", "~", "no", "on", "off", "yes", "null", "true", "false"}) {
    if (l == word) return true;
  }
  return false;
}

// A JSON string is a YAML double-quoted one, except for the characters
// that JSON leaves raw and YAML does not take raw: DEL and the C1 controls
// (refused), NEL (read as a line break), U+FFFE and U+FFFF (refused).
// Their YAML escapes replace them in the JSON text, where they can only be
// whole characters: the quoting turned invalid UTF-8 into escapes.
void appendQuoted(Out& out, std::string_view text, std::string& scratch) {
  scratch.clear();
  json::AppendQuoted(scratch, text);
  size_t from = 0;
  for (size_t i = 0; i < scratch.size(); ++i) {
    auto c = static_cast<unsigned char>(scratch[i]);
    std::string_view escape;
    char hex[4] = {'\\', 'x', 0, 0};
    size_t n = 1;
    if (c == 0x7f) {
      escape = "\\x7f";
    } else if (c == 0xC2 && i + 1 < scratch.size() && static_cast<unsigned char>(scratch[i + 1]) <= 0x9f &&
               static_cast<unsigned char>(scratch[i + 1]) >= 0x80) {
      auto low = static_cast<unsigned char>(scratch[i + 1]);
      n = 2;
      if (low == 0x85) {
        escape = "\\N";
      } else {
        hex[2] = HexDigit(low >> 4);
        hex[3] = HexDigit(low);
        escape = std::string_view(hex, 4);
      }
    } else if (c == 0xEF && i + 2 < scratch.size() && static_cast<unsigned char>(scratch[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(scratch[i + 2]) == 0xBE || static_cast<unsigned char>(scratch[i + 2]) == 0xBF)) {
      n = 3;
      escape = static_cast<unsigned char>(scratch[i + 2]) == 0xBE ? "\\uFFFE" : "\\uFFFF";
    } else {
      continue;
    }
    out.Append(std::string_view(scratch).substr(from, i - from));
    out.Append(escape);
    i += n - 1;
    from = i + 1;
  }
  out.Append(std::string_view(scratch).substr(from));
}

void appendString(Out& out, std::string_view text, std::string& scratch) {
  if (!reserved(text) && Plain(text)) {
    out.Append(text);
    return;
  }
  appendQuoted(out, text, scratch);
}

// A name is a scalar like any other to a YAML reader: "true" or "~" as a
// plain key would load as a bool or null.
void appendKey(Out& out, std::string_view name, std::string& scratch) {
  if (!reserved(name) && Plain(name) && name.find(' ') == std::string_view::npos) {
    out.Append(name);
    return;
  }
  appendQuoted(out, name, scratch);
}

// The members of a list's rows repeat their names: each name's YAML text
// is worked out once and looked up after.
class keyTexts {
 public:
  void Append(Out& out, std::string_view name, std::string& scratch) {
    entry& e = entries_[(name.size() * 31 + (name.empty() ? 0 : static_cast<unsigned char>(name.back()))) % kSize];
    if (!e.used || e.name != name) {
      e.used = true;
      e.name.assign(name);
      Out text;
      appendKey(text, name, scratch);
      e.text = text.String();
    }
    out.Append(e.text);
  }

 private:
  static constexpr size_t kSize = 64;
  struct entry {
    bool used = false;
    std::string name, text;
  };
  entry entries_[kSize];
};

bool simple(Raw v) {
  return (v.Kind() != json::Kind::Array && v.Kind() != json::Kind::Object) || v.Empty();
}

class YAMLWriter {
 public:
  explicit YAMLWriter(Out& out, size_t threads = 1) : out_(out), threads_(threads) {}

  void Value(size_t indent, bool continued, Raw v) {
    switch (v.Kind()) {
      case json::Kind::Array: {
        if (v.Empty()) break;
        if (v.text.size() >= kShareFrom) {
          const size_t threads = ThreadsFor(v, threads_);
          auto pieces = PiecesFor(v, threads);
          if (!pieces.empty()) {
            // Threads take the pieces as they finish one; this one writes
            // them out in order, so only a few wait at a time.
            InOrder<Out>(
                pieces.size(), threads,
                [&](size_t i, Out& text) {
                  text.Clear();
                  YAMLWriter w(text);
                  Items items(v, pieces[i].first);
                  Raw item;
                  for (size_t k = 0; k < pieces[i].count && items.Next(item); k++) w.Item(indent, item);
                },
                [&](size_t, Out& text) { out_.Append(text); });
            return;
          }
        }
        Items items(v);
        Raw item;
        while (items.Next(item)) Item(indent, item);
        return;
      }
      case json::Kind::Object: {
        if (v.Empty()) break;
        Members members(v);
        std::string_view key;
        Raw value;
        bool first = true;
        while (members.Next(key, value)) {
          if (!(first && continued)) out_.Spaces(indent);
          first = false;
          keys_.Append(out_, key, scratch_);
          out_.Append(':');
          if (simple(value)) {
            out_.Append(' ');
            scalar(value);
            out_.Append('\n');
          } else if (value.Kind() == json::Kind::Array) {
            out_.Append('\n');
            Value(indent, false, value);
          } else {
            out_.Append('\n');
            Value(indent + 2, false, value);
          }
        }
        return;
      }
      default:
        break;
    }
    out_.Spaces(indent);
    scalar(v);
    out_.Append('\n');
  }

 private:
  void scalar(Raw v) {
    switch (v.Kind()) {
      case json::Kind::Null: out_.Append("null"); return;
      case json::Kind::Array: out_.Append("[]"); return;
      case json::Kind::Object: out_.Append("{}"); return;
      case json::Kind::String: {
        // Most strings of a result need neither decoding nor escaping: then
        // the JSON text, quotes included, is the quoted YAML text too.
        std::string_view body = v.text.substr(1, v.text.size() - 2);
        if (!PrintableASCII(body, true)) return appendString(out_, Text(v, text_), scratch_);
        out_.Append(!reserved(body) && Plain(body) ? body : v.text);
        return;
      }
      default: out_.Append(v.text);
    }
  }

  void Item(size_t indent, Raw item) {
    out_.Spaces(indent);
    if (simple(item)) {
      out_.Append("- ");
      scalar(item);
      out_.Append('\n');
    } else if (item.Kind() == json::Kind::Array) {
      out_.Append("- \n");
      Value(indent + 2, false, item);
    } else {
      out_.Append("- ");
      Value(indent + 2, true, item);
    }
  }

  Out& out_;
  size_t threads_;  // for a large list; zero: as many as are idle
  keyTexts keys_;
  std::string text_;
  std::string scratch_;
};

}  // namespace

bool Plain(std::string_view s) {
  if (s.empty()) return false;
  char first = s.front();
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_' || first == '/')) return false;
  for (size_t i = 1; i < s.size(); i++) {
    if (s[i] == ' ') {
      // A space only between two words.
      if (i + 1 == s.size() || s[i + 1] == ' ') return false;
    } else if (!wordChar(s[i])) {
      return false;
    }
  }
  return true;
}

std::string YAMLString(std::string_view text) {
  Out out;
  std::string scratch;
  appendString(out, text, scratch);
  return out.String();
}

std::string YAMLKey(std::string_view name) {
  Out out;
  std::string scratch;
  appendKey(out, name, scratch);
  return out.String();
}

}  // namespace internal

Status YAML(std::ostream& w, std::string_view body) {
  return internal::YAMLChecked(w, body, internal::Document::Check(body));
}

Status internal::YAMLChecked(std::ostream& w, std::string_view body, const std::optional<Document>& doc,
                             size_t threads) {
  if (!doc) return json::Parse(body).error();
  internal::Out out(w);
  internal::YAMLWriter(out, threads).Value(0, false, doc->Top());
  return out.Finish();
}

}  // namespace vesk::render
