// The list table of a catalog tool: the rows at the tool's items path
// under the columns it names. The rows are read straight from the checked
// body, so a big list costs its table, not a parsed copy of itself.
#include "render/render.h"

#include <algorithm>
#include <optional>

#include "base/strings.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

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
  return internal::ListChecked(w, body, internal::Document::Check(body), itemsPath, columns);
}

Status internal::ListChecked(std::ostream& w, std::string_view body, const std::optional<Document>& doc,
                             std::string_view itemsPath, const std::vector<std::string>& columns,
                             size_t threads) {
  if (!doc) return json::Parse(body).error();
  // The rows are found when the path leads to an array of objects only;
  // an item of another kind is noticed in the one pass over the rows.
  auto rows = internal::Path(doc->Top(), itemsPath);
  if (!rows || rows->Kind() != Kind::Array) return Human(w, body);
  if (rows->Empty()) return internal::Write(w, "No results.\n");

  // A column's first step is looked up in one walk over a row's members;
  // only a dotted column goes on from there.
  struct step {
    std::string_view first, rest;
    bool dotted;
  };
  std::vector<step> steps;
  for (const std::string& c : columns) {
    size_t dot = c.find('.');
    std::string_view name(c);
    steps.push_back(dot == std::string::npos ? step{name, {}, false}
                                             : step{name.substr(0, dot), name.substr(dot + 1), true});
  }
  // The cells of some rows into t; false at a row that is not an object.
  auto addRows = [&](internal::Table& t, std::vector<bool>& kept, auto&& next) {
    std::vector<std::optional<Raw>> found(columns.size());
    Raw row;
    std::string cell;
    while (next(row)) {
      if (row.Kind() != Kind::Object) return false;
      for (auto& f : found) f.reset();
      size_t missing = columns.size();
      internal::Members members(row);
      std::string_view key;
      Raw value;
      while (missing > 0 && members.Next(key, value)) {
        for (size_t c = 0; c < steps.size(); c++) {
          // The first member of a name counts, as a path finds it.
          if (found[c] || steps[c].first != key) continue;
          found[c] = value;
          missing--;
        }
      }
      for (size_t c = 0; c < columns.size(); c++) {
        std::optional<Raw> v = found[c];
        if (v && steps[c].dotted) v = internal::Path(*v, steps[c].rest);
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
        t.Add(cell);
      }
    }
    return true;
  };
  internal::Table table(columns.size());
  std::vector<bool> kept(columns.size(), false);
  for (const std::string& c : columns) table.Add(ShowControls(Header(c)));
  // A large list is made in parts, a thread each, written in turn with
  // the widths of all.
  std::vector<internal::Table> parts;
  auto shares = internal::Shares(*rows, threads);
  if (!shares.empty()) {
    parts.assign(shares.size(), internal::Table(columns.size()));
    std::vector<std::vector<bool>> keptIn(shares.size(), std::vector<bool>(columns.size(), false));
    std::vector<char> objects(shares.size(), 0);
    internal::ForEachShare(shares.size(), [&](size_t i) {
      // A row's cells are shorter than its text, mostly; room for more
      // costs address space only.
      parts[i].Reserve(shares[i].count * columns.size(), shares[i].bytes);
      internal::Items items(*rows, shares[i].first);
      size_t left = shares[i].count;
      objects[i] = addRows(parts[i], keptIn[i], [&](Raw& row) { return left-- > 0 && items.Next(row); });
    });
    for (size_t i = 0; i < shares.size(); i++) {
      if (!objects[i]) return Human(w, body);
      for (size_t c = 0; c < columns.size(); c++) kept[c] = kept[c] || keptIn[i][c];
    }
  } else {
    if (rows->text.size() >= internal::kShareFrom) {
      // Room for the cells of rows of 64 bytes and more, as the shares
      // make it: growing by doubling instead would copy the cells, and
      // touch fresh pages, about twice over. Room costs address space only.
      table.Reserve(rows->text.size() / 64 * columns.size(), rows->text.size());
    }
    internal::Items items(*rows);
    if (!addRows(table, kept, [&](Raw& row) { return items.Next(row); })) return Human(w, body);
  }
  bool any = false;
  for (bool k : kept) any = any || k;
  if (!any) return Human(w, body);
  internal::Out out(w);
  if (parts.empty()) {
    table.Write(out, 0, &kept);
  } else {
    std::vector<size_t> widths = table.Widths();
    for (const auto& p : parts) {
      for (size_t c = 0; c < widths.size(); c++) widths[c] = std::max(widths[c], p.Widths()[c]);
    }
    table.Write(out, 0, &kept, &widths);
    for (const auto& p : parts) p.Write(out, 0, &kept, &widths);
  }
  return out.Finish();
}

}  // namespace vesk::render
