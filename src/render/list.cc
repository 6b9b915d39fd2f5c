// The list table of a catalog tool: the rows at the tool's items path
// under the columns it names. The rows are read straight from the checked
// body, so a big list costs its table, not a parsed copy of itself.
#include "render/render.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/strings.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

namespace vesk::render {

namespace {

using internal::Raw;
using json::Kind;

// A member's name against a column's: most differ in length or first byte.
bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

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
  // The cells of one row as views, of the body where a cell is shown as
  // it is written (most are: short ASCII strings and numbers, neither
  // copied nor measured again, so ascii[c] says its width is its size),
  // else of cells; the columns the row has marked in kept; false when it
  // is not an object.
  struct rowReader {
    const std::vector<step>& steps;
    std::vector<std::optional<Raw>> found;
    std::vector<std::string> cells;
    std::vector<std::string_view> views;
    std::vector<char> ascii;
    bool Read(Raw row, std::vector<bool>& kept) {
      if (row.Kind() != Kind::Object) return false;
      for (auto& f : found) f.reset();
      size_t missing = steps.size();
      internal::Members members(row);
      std::string_view key;
      Raw value;
      while (missing > 0 && members.Next(key, value)) {
        for (size_t c = 0; c < steps.size(); c++) {
          // The first member of a name counts, as a path finds it.
          if (found[c] || !sameKey(steps[c].first, key)) continue;
          found[c] = value;
          missing--;
        }
      }
      for (size_t c = 0; c < steps.size(); c++) {
        std::optional<Raw> v = found[c];
        if (v && steps[c].dotted) v = internal::Path(*v, steps[c].rest);
        if (v) {
          kept[c] = true;
          std::string_view t = v->text;
          const char f = t.front();
          if (f == '"') t = t.substr(1, t.size() - 2);
          if ((f == '"' || f == '-' || (f >= '0' && f <= '9') || f == 't' || f == 'f') && internal::PlainASCII(t)) {
            views[c] = t;
            ascii[c] = 1;
            continue;
          }
        }
        ascii[c] = 0;
        std::string& cell = cells[c];
        cell.clear();
        if (v && flat(*v)) {
          internal::AppendInline(*v, cell);
        } else {
          cell = "-";
        }
        // Shown before the cut to width, so that the cut counts what is shown.
        if (!internal::PlainCell(cell)) {
          if (HasControls(cell)) cell = ShowControls(cell);
          internal::CellText(cell);
        }
        views[c] = cell;
      }
      return true;
    }
    size_t Width(size_t c) const { return ascii[c] ? views[c].size() : internal::Width(views[c]); }
  };
  const size_t n = columns.size();
  auto reader = [&] {
    return rowReader{steps, std::vector<std::optional<Raw>>(n), std::vector<std::string>(n),
                     std::vector<std::string_view>(n), std::vector<char>(n)};
  };
  internal::Table header(n);
  for (const std::string& c : columns) header.Add(ShowControls(Header(c)));
  std::vector<bool> kept(n, false);
  auto anyKept = [&] { return std::find(kept.begin(), kept.end(), true) != kept.end(); };

  const size_t workers = internal::ThreadsFor(*rows, threads);
  auto pieces = internal::PiecesFor(*rows, workers);
  if (pieces.empty()) {
    // One thread keeps the cells and writes them once it knows the widths.
    internal::Table table = std::move(header);
    if (rows->text.size() >= internal::kShareFrom) {
      // Room for the cells of rows of 64 bytes and more: growing by
      // doubling instead would copy the cells, and touch fresh pages,
      // about twice over. Room costs address space only.
      table.Reserve(rows->text.size() / 64 * n, rows->text.size());
    }
    rowReader r = reader();
    internal::Items items(*rows);
    Raw row;
    while (items.Next(row)) {
      if (!r.Read(row, kept)) return Human(w, body);
      for (std::string_view cell : r.views) table.Add(cell);
    }
    if (!anyKept()) return Human(w, body);
    internal::Out out(w);
    table.Write(out, 0, &kept);
    return out.Finish();
  }

  // Threads make the cells twice instead of keeping them: once for the
  // widths, then for the lines, piece by piece, written in order. Kept,
  // the cells of 64 MiB of rows took tens of MiB of fresh memory, which
  // cost more than making them again.
  struct seen {
    std::vector<size_t> widths;
    std::vector<bool> kept;
    bool objects = true;
  };
  std::vector<seen> by(workers, seen{std::vector<size_t>(n, 0), std::vector<bool>(n, false), true});
  internal::ForEachPiece(pieces.size(), workers, [&](size_t worker, size_t i) {
    seen& s = by[worker];
    if (!s.objects) return;
    rowReader r = reader();
    internal::Items items(*rows, pieces[i].first);
    Raw row;
    for (size_t k = 0; k < pieces[i].count && items.Next(row); k++) {
      if (!r.Read(row, s.kept)) {
        s.objects = false;
        return;
      }
      for (size_t c = 0; c < n; c++) s.widths[c] = std::max(s.widths[c], r.Width(c));
    }
  });
  std::vector<size_t> widths = header.Widths();
  for (const seen& s : by) {
    if (!s.objects) return Human(w, body);
    for (size_t c = 0; c < n; c++) {
      widths[c] = std::max(widths[c], s.widths[c]);
      kept[c] = kept[c] || s.kept[c];
    }
  }
  if (!anyKept()) return Human(w, body);
  internal::Out out(w);
  header.Write(out, 0, &kept, &widths);
  internal::InOrder<internal::Out>(
      pieces.size(), workers,
      [&](size_t i, internal::Out& text) {
        text.Clear();
        rowReader r = reader();
        std::vector<bool> ignored(n, false);
        internal::Items items(*rows, pieces[i].first);
        Raw row;
        for (size_t k = 0; k < pieces[i].count && items.Next(row); k++) {
          (void)r.Read(row, ignored);
          internal::WriteLine(text, 0, r.views.data(), n, &kept, widths);
        }
      },
      [&](size_t, internal::Out& text) { out.Append(text); });
  return out.Finish();
}

}  // namespace vesk::render
