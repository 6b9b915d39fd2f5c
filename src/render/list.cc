// The list table of a catalog tool: the rows at the tool's items path
// under the columns it names. The rows are read straight from the checked
// body, so a big list costs its table, not a parsed copy of itself.
#include "render/render.h"

#include "base/strings.h"
#include "render/internal/forms.h"

namespace vesk::render {

namespace {

using internal::Raw;
using json::Kind;

bool flat(Raw v) {
  switch (v.Kind()) {
    case Kind::Object:
      return v.Empty();
    case Kind::Array: {
      internal::Items items(v);
      Raw item;
      while (items.Next(item)) {
        if (item.Kind() == Kind::Array || item.Kind() == Kind::Object) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

Status List(std::ostream& w, std::string_view body, std::string_view itemsPath,
            const std::vector<std::string>& columns) {
  auto doc = internal::Document::Check(body);
  if (!doc) return json::Parse(body).error();
  // The rows are found when the path leads to an array of objects only;
  // an item of another kind is noticed in the one pass over the rows.
  auto rows = internal::Path(doc->Top(), itemsPath);
  if (!rows || rows->Kind() != Kind::Array) return Human(w, body);
  if (rows->Empty()) return internal::Write(w, "No results.\n");

  internal::Table table(columns.size());
  std::vector<bool> kept(columns.size(), false);
  for (const std::string& c : columns) table.Add(ShowControls(Header(c)));
  internal::Items items(*rows);
  Raw row;
  std::string cell;
  while (items.Next(row)) {
    if (row.Kind() != Kind::Object) return Human(w, body);
    for (size_t c = 0; c < columns.size(); c++) {
      auto v = internal::Path(row, columns[c]);
      cell.clear();
      if (v) kept[c] = true;
      if (v && flat(*v)) {
        internal::AppendInline(*v, cell);
      } else {
        cell = "-";
      }
      // Shown before the cut to width, so that the cut counts what is shown.
      if (HasControls(cell)) cell = ShowControls(cell);
      internal::CellText(cell);
      table.Add(cell);
    }
  }
  bool any = false;
  for (bool k : kept) any = any || k;
  if (!any) return Human(w, body);
  internal::Out out;
  table.Write(out, 0, &kept);
  return out.WriteTo(w);
}

}  // namespace vesk::render
