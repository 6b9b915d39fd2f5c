// The human form: any result made readable, objects as aligned fields and
// arrays of objects as tables.
#include "render/render.h"

#include <utf8proc.h>

#include <unordered_map>

#include "base/format.h"
#include "base/strings.h"
#include "json/value.h"
#include "render/internal/forms.h"

namespace vesk::render {

namespace {

using internal::Out;
using json::Kind;
using json::Value;

// Drops line feeds only, so other trailing white space stays. A text made of nothing else ends up
// empty.
std::string_view trimNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// A newline counts only when text follows it: "a\nb\n" is multiline, "a\n" is not.
bool multiline(const Value& v) {
  return v.kind == Kind::String && trimNewlines(v.text).find('\n') != std::string_view::npos;
}

// A null shows as "-" and other scalars as the text the parser kept, so 1e3 prints as 1e3.
void appendInline(Out& out, const Value& v) {
  if (v.Scalar()) {
    out.Append(v.kind == Kind::Null ? std::string_view("-") : std::string_view(v.text));
  } else {
    out.Append(v.Inline());
  }
}

void writeArray(Out& out, size_t indent, const Value& v);

void writeObject(Out& out, size_t indent, const Value& v) {
  // Both loops below must split the members by this one test, or a member would be printed twice
  // or not at all.
  auto simple = [](const Value& value) { return value.Flat() && !multiline(value); };
  size_t width = 0;
  for (const json::Member& m : v.members) {
    // Nested and multiline members put their key on a line of its own, so a long one must not
    // widen the aligned column.
    if (!m.value.Absent() && simple(m.value)) width = std::max(width, internal::Width(m.key));
  }
  for (const json::Member& m : v.members) {
    if (m.value.Absent() || !simple(m.value)) continue;
    out.Spaces(indent);
    out.Append(m.key);
    out.Append(':');
    size_t chars = internal::Width(m.key) + 1;
    // The colon is part of chars. With width 8, "id" gives chars 3 and 6 spaces of padding; the
    // two fixed spaces then start its value at column 11, as they do after "replicas:".
    if (chars < width + 1) out.Spaces(width + 1 - chars);
    out.Append("  ");
    appendInline(out, m.value);
    out.Append('\n');
  }
  for (const json::Member& m : v.members) {
    if (m.value.Absent() || simple(m.value)) continue;
    out.Spaces(indent);
    out.Append(m.key);
    out.Append(":\n");
    if (multiline(m.value)) {
      std::string_view text = trimNewlines(m.value.text);
      while (true) {
        size_t nl = text.find('\n');
        out.Spaces(indent + 2);
        // On the last line nl is npos and substr takes all that is left, so the loop ends only
        // after printing it.
        out.Append(text.substr(0, nl));
        out.Append('\n');
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
      }
    } else if (m.value.kind == Kind::Object) {
      writeObject(out, indent + 2, m.value);
    } else {
      writeArray(out, indent + 2, m.value);
    }
  }
}

// Names in first-seen order, less those whose value is nested in any row.
std::vector<std::string_view> columnsOf(const json::Vec<Value>& rows) {
  // These views point into the members' keys, so the rows must outlive the returned columns.
  std::vector<std::string_view> names;
  std::vector<bool> excluded;
  std::unordered_map<std::string_view, size_t> index;
  for (const Value& row : rows) {
    for (const json::Member& m : row.members) {
      auto [it, added] = index.try_emplace(m.key, names.size());
      if (added) {
        names.push_back(m.key);
        excluded.push_back(false);
      }
      // One nested value is enough: an object under "owner" in the third row removes that column
      // from every row, even where it is flat.
      if (!m.value.Flat()) excluded[it->second] = true;
    }
  }
  std::vector<std::string_view> columns;
  for (size_t i = 0; i < names.size(); i++) {
    if (!excluded[i]) columns.push_back(names[i]);
  }
  return columns;
}

void writeColumns(Out& out, const json::Vec<Value>& rows, size_t indent,
                  const std::vector<std::string_view>& columns) {
  // Reached when every member name was excluded, and also for an array without items, which then
  // reads "0 items".
  if (columns.empty()) {
    out.Spaces(indent);
    out.Append(Format("{} items; use --json to see them\n", rows.size()));
    return;
  }
  internal::Table table(columns.size());
  for (std::string_view c : columns) table.Add(Header(c));
  std::string cell;
  for (const Value& row : rows) {
    for (std::string_view c : columns) {
      const Value* v = row.Field(c);
      // A member the row lacks still needs a cell, since cells are placed by count alone and
      // skipping one would shift all that follow.
      if (v == nullptr) {
        table.Add("-");
        continue;
      }
      if (v->Scalar()) {
        cell.assign(v->kind == Kind::Null ? std::string_view("-") : std::string_view(v->text));
      } else {
        cell = v->Inline();
      }
      // Shortening comes after the value is rendered, so an inline list is cut to one short line
      // just like a string.
      internal::CellText(cell);
      table.Add(cell);
    }
  }
  table.Write(out, indent);
}

void writeArray(Out& out, size_t indent, const Value& v) {
  // Starts true, so an empty array takes the table path too. A single item that is not an object
  // sends the whole array to the item-by-item form.
  bool rows = true;
  for (const Value& item : v.items) rows = rows && item.kind == Kind::Object;
  if (rows) {
    writeColumns(out, v.items, indent, columnsOf(v.items));
    return;
  }
  for (size_t i = 0; i < v.items.size(); i++) {
    const Value& item = v.items[i];
    if (item.kind == Kind::Object) {
      // The blank line keeps an object's fields apart from the item before it.
      if (i > 0) out.Append('\n');
      writeObject(out, indent, item);
    } else if (item.kind == Kind::Array) {
      // No key introduces an inner array, so the deeper indent alone marks it: [1,[2,3]] prints 1,
      // then 2 and 3 indented by two.
      writeArray(out, indent + 2, item);
    } else {
      out.Spaces(indent);
      appendInline(out, item);
      out.Append('\n');
    }
  }
}

// writeObject skips absent members, so without this check {"a":null,"b":{"c":null}} would print
// nothing at all.
bool anyPresent(const Value& object) {
  for (const json::Member& m : object.members) {
    if (!m.value.Absent()) return true;
  }
  return false;
}

bool isUpper(char32_t r) { return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_LU; }
bool isLower(char32_t r) { return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_LL; }

// The simple upper-case mapping of the Unicode data. utf8proc maps "ß" to
// "ẞ", which that data does not.
char32_t toUpper(char32_t r) {
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

// Names and texts from the platform reach a terminal: their control
// characters are shown, not obeyed. Done on the tree before any width is
// measured, so that the columns stay aligned.
void showControls(Value& v) {
  if (v.kind == Kind::String && HasControls(v.text)) v.text = ShowControls(v.text);
  for (Value& item : v.items) showControls(item);
  for (json::Member& m : v.members) {
    if (HasControls(m.key)) m.key = ShowControls(m.key);
    showControls(m.value);
  }
}

}  // namespace

Status Human(std::ostream& w, std::string_view body) {
  // Returns before any output is made, so a body that does not parse writes nothing.
  VESK_ASSIGN_OR_RETURN(Value v, json::Parse(body));
  showControls(v);
  Out out(w);
  switch (v.kind) {
    case Kind::String:
      out.Append(trimNewlines(v.text));
      out.Append('\n');
      break;
    case Kind::Array:
      if (v.items.empty()) {
        out.Append("No results.\n");
      } else {
        writeArray(out, 0, v);
      }
      break;
    case Kind::Object:
      if (!anyPresent(v)) {
        out.Append("No details.\n");
      } else {
        writeObject(out, 0, v);
      }
      break;
    default:
      appendInline(out, v);
      out.Append('\n');
  }
  // The appends above report nothing; a failed write surfaces here.
  return out.Finish();
}

// Decodes the whole name first, because a word break can depend on the rune after the current one.
std::string Header(std::string_view name) {
  std::vector<char32_t> runes;
  while (!name.empty()) {
    Rune r = DecodeRune(name);
    runes.push_back(r.value);
    name.remove_prefix(r.size);
  }
  std::string out;
  bool inWord = false;  // a word is open and holds at least one rune
  for (size_t i = 0; i < runes.size(); i++) {
    char32_t r = runes[i];
    if (r == '_' || r == '-' || r == ' ') {
      // Only closes the word. The space is written when the next one opens, so "__a--b  c_" gives
      // "A B C" with no stray blanks.
      inWord = false;
      continue;
    }
    bool boundary = !inWord;
    if (inWord && isUpper(r)) {
      // An open word means an earlier rune was written, so i is at least 1 here.
      char32_t prev = runes[i - 1];
      char32_t next = i + 1 < runes.size() ? runes[i + 1] : 0;
      // A capital opens a word after a lower-case letter, or as the last of a run of capitals
      // before one: "URLPath" breaks at P, giving "URL PATH". A digit is neither case, so
      // "ipV4Address" stays joined at A.
      boundary = isLower(prev) || (isUpper(prev) && isLower(next));
    }
    if (boundary && !out.empty()) out += ' ';
    AppendRune(out, toUpper(r));
    inWord = true;
  }
  return out;
}

}  // namespace vesk::render
