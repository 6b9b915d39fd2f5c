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
// number or a string.
std::optional<std::string_view> identifier(Raw object, std::string& scratch) {
  for (std::string_view key : {"slug", "name", "id"}) {
    auto v = internal::Field(object, key);
    if (v && (v->Kind() == Kind::Bool || v->Kind() == Kind::Number || v->Kind() == Kind::String)) {
      return internal::Text(*v, scratch);
    }
  }
  return std::nullopt;
}

}  // namespace

Status Quiet(std::ostream& w, std::string_view body) {
  auto doc = internal::Document::Check(body);
  if (!doc) return json::Parse(body).error();
  auto top = doc->Top();
  // Collected, then written at once: a name per write would make a big
  // list slow, and the lines still appear in order.
  internal::Out out;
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
  (void)out.WriteTo(w);
  return Ok();
}

std::string_view Extract(std::string_view body, std::string_view itemsPath) {
  auto doc = internal::Document::Check(TrimSpace(body));
  if (!doc) return body;
  Raw at = doc->Top();
  for (const std::string& part : Split(itemsPath, ".")) {
    if (at.Kind() != Kind::Object) return body;
    // Decoded as a mapping, where a later member of the same name wins.
    std::optional<Raw> found;
    internal::Members members(at);
    std::string_view key;
    Raw value;
    while (members.Next(key, value)) {
      if (key == part) found = value;
    }
    if (!found) return body;
    at = *found;
  }
  return at.text;
}

}  // namespace vesk::render
