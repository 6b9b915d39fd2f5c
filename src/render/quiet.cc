// The name form: one identifier a line, for scripts.
#include "render/render.h"

#include <optional>

#include "base/strings.h"
#include "render/internal/forms.h"

namespace vesk::render {

namespace {

using internal::Raw;
using json::Kind;

// The first of slug, name and id whose (first) member holds a bool, a
// number or a string, found in one walk over the members.
std::optional<std::string_view> identifier(Raw object, std::string& scratch) {
  constexpr std::string_view kKeys[] = {"slug", "name", "id"};
  std::optional<Raw> first[3];
  internal::Members members(object);
  std::string_view key;
  Raw value;
  while (members.Next(key, value)) {
    for (size_t i = 0; i < 3; i++) {
      if (first[i] || key != kKeys[i]) continue;
      first[i] = value;
      // Nothing found later can come before a usable slug.
      if (i == 0 && value.Kind() != Kind::Null && value.Kind() != Kind::Array && value.Kind() != Kind::Object) {
        return internal::Text(value, scratch);
      }
    }
  }
  for (const auto& v : first) {
    if (v && (v->Kind() == Kind::Bool || v->Kind() == Kind::Number || v->Kind() == Kind::String)) {
      return internal::Text(*v, scratch);
    }
  }
  return std::nullopt;
}

// The value at itemsPath as Extract finds it, or top itself.
Raw extracted(Raw top, std::string_view itemsPath) {
  Raw at = top;
  for (const std::string& part : Split(itemsPath, ".")) {
    if (at.Kind() != Kind::Object) return top;
    // Decoded as a mapping, where a later member of the same name wins.
    std::optional<Raw> found;
    internal::Members members(at);
    std::string_view key;
    Raw value;
    while (members.Next(key, value)) {
      if (key == part) found = value;
    }
    if (!found) return top;
    at = *found;
  }
  return at;
}

void quiet(std::ostream& w, Raw top) {
  // Collected and handed on in large pieces: a name per write would make a
  // big list slow, and the lines still appear in order.
  internal::Out out(w);
  std::string scratch;
  std::string line;
  auto print = [&](std::string_view text) {
    // A name goes to a terminal as often as to a script.
    if (HasControls(text)) {
      out.Append(ShowControls(text));
    } else {
      out.Append(text);
    }
    out.Append('\n');
  };
  if (top.Kind() == Kind::Array) {
    internal::Items items(top);
    Raw item;
    while (items.Next(item)) {
      if (item.Kind() == Kind::Object) {
        if (auto id = identifier(item, scratch)) print(*id);
      } else if (item.Kind() != Kind::Array) {
        line.clear();
        internal::AppendInline(item, line);
        print(line);
      }
    }
  } else if (top.Kind() == Kind::Object) {
    if (auto id = identifier(top, scratch)) print(*id);
  }
  // Write errors are no concern of the name form.
  (void)out.Finish();
}

}  // namespace

Status Quiet(std::ostream& w, std::string_view body) {
  return internal::QuietChecked(w, body, internal::Document::Check(body), nullptr);
}

namespace internal {

Status QuietChecked(std::ostream& w, std::string_view body, const std::optional<Document>& doc,
                    const std::string_view* itemsPath) {
  // One check serves both the narrowing and the names: Extract hands on
  // the body unchanged when it does not parse, and Quiet then fails on it.
  if (!doc) return json::Parse(body).error();
  quiet(w, itemsPath != nullptr ? extracted(doc->Top(), *itemsPath) : doc->Top());
  return Ok();
}

}  // namespace internal

std::string_view Extract(std::string_view body, std::string_view itemsPath) {
  auto doc = internal::Document::Check(TrimSpace(body));
  if (!doc) return body;
  Raw at = extracted(doc->Top(), itemsPath);
  return at.text.data() == doc->Top().text.data() && at.text.size() == doc->Top().text.size() ? body : at.text;
}

}  // namespace vesk::render
