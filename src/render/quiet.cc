// The name form: one identifier a line, for scripts.
#include "render/render.h"

#include <optional>

#include "base/strings.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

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

void print(internal::Out& out, std::string_view name) {
  // A name goes to a terminal as often as to a script.
  if (HasControls(name)) {
    out.Append(ShowControls(name));
  } else {
    out.Append(name);
  }
  out.Append('\n');
}

// The names of count items (at most) from items on, into out.
void names(internal::Out& out, internal::Items items, size_t count) {
  std::string scratch;
  std::string line;
  Raw item;
  for (size_t k = 0; k < count && items.Next(item); k++) {
    if (item.Kind() == Kind::Object) {
      if (auto id = identifier(item, scratch)) print(out, *id);
    } else if (item.Kind() != Kind::Array) {
      line.clear();
      internal::AppendInline(item, line);
      print(out, line);
    }
  }
}

void quiet(std::ostream& w, Raw top, size_t threads) {
  // Collected and handed on in large pieces: a name per write would make a
  // big list slow, and the lines still appear in order.
  internal::Out out(w);
  if (top.Kind() == Kind::Array) {
    const size_t workers = internal::ThreadsFor(top, threads);
    auto pieces = internal::PiecesFor(top, workers);
    if (pieces.empty()) {
      names(out, internal::Items(top), SIZE_MAX);
    } else {
      internal::InOrder<internal::Out>(
          pieces.size(), workers,
          [&](size_t i, internal::Out& text) {
            text.Clear();
            names(text, internal::Items(top, pieces[i].first), pieces[i].count);
          },
          [&](size_t, internal::Out& text) { out.Append(text); });
    }
  } else if (top.Kind() == Kind::Object) {
    std::string scratch;
    if (auto id = identifier(top, scratch)) print(out, *id);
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
                    const std::string_view* itemsPath, size_t threads) {
  // One check serves both the narrowing and the names: Extract hands on
  // the body unchanged when it does not parse, and Quiet then fails on it.
  if (!doc) return json::Parse(body).error();
  quiet(w, itemsPath != nullptr ? extracted(doc->Top(), *itemsPath) : doc->Top(), threads);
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
