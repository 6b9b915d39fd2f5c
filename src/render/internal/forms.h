// Private to render/: the pieces that several forms share, declared here
// so that the tests can reach them too.
#pragma once
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "render/internal/out.h"
#include "render/internal/raw.h"

namespace vesk::render::internal {

// Terminal columns that UTF-8 text takes: two for a wide character, none
// for a combining mark; ASCII counts one a byte.
size_t Width(std::string_view s);

// Tab-separated cells aligned into columns: every column as wide as its
// widest cell plus two spaces, the last one unpadded, trailing spaces cut.
// Cells are added row by row; their text is kept in one buffer.
class Table {
 public:
  explicit Table(size_t columns) : widths_(columns, 0) {}
  void Add(std::string_view cell);
  // Room for the cells to come, when known.
  void Reserve(size_t cells, size_t bytes);
  // Lines of the table, each after indent spaces; with keep, only the
  // columns it marks; with widths, columns that wide (of a table made in
  // parts, each part written in turn with the widths of all).
  void Write(Out& out, size_t indent, const std::vector<bool>* keep = nullptr,
             const std::vector<size_t>* widths = nullptr) const;
  const std::vector<size_t>& Widths() const { return widths_; }

 private:
  std::vector<size_t> widths_;
  std::string cells_;
  std::vector<size_t> ends_;  // where each cell ends in cells_
};

// One line of a table: the cells of a row (columns of them) padded to
// width, with only the columns keep marks when it is given.
void WriteLine(Out& out, size_t indent, const std::string_view* cells, size_t columns,
               const std::vector<bool>* keep, const std::vector<size_t>& width);

// Whether text is a table cell as it is: at most 80 bytes, without a
// control character, a newline or a tab (what CellText and ShowControls
// would change).
bool PlainCell(std::string_view text);
// Whether text, a string's body as written or a literal, is printable
// ASCII without a backslash (nothing to decode, one column a byte), and
// with markup also without '<', '>' and '&' (nothing that
// json::AppendQuoted escapes either).
bool PrintableASCII(std::string_view text, bool markup);
// Whether text is a table cell as it is: at most 80 bytes of
// PrintableASCII.
bool PlainASCII(std::string_view text);
// Turns a value's one-line text into a table cell in place: only the first
// line (" ..." marks the cut), tabs as spaces, at most 80 characters.
void CellText(std::string& text);
// A raw value's one-line text, as json::Value::Inline gives it.
void AppendInline(Raw v, std::string& out);

// The forms of a body already checked: doc is what Document::Check says of
// body, or what an Arrival says of it.
// threads: how many to share a large list out among; zero for as many as
// are idle.
Status ListChecked(std::ostream& w, std::string_view body, const std::optional<Document>& doc,
                   std::string_view itemsPath, const std::vector<std::string>& columns, size_t threads = 0);
Status YAMLChecked(std::ostream& w, std::string_view body, const std::optional<Document>& doc,
                   size_t threads = 0);
// The JSON form of a body that doc says is valid, made by threads where
// it holds a large list.
Status JSONChecked(std::ostream& w, const Document& doc, size_t threads = 0);
// The name form, of what Extract finds at *itemsPath when it is given.
Status QuietChecked(std::ostream& w, std::string_view body, const std::optional<Document>& doc,
                    const std::string_view* itemsPath, size_t threads = 0);

// The plain YAML word pattern: ^[A-Za-z_/][A-Za-z0-9_./@+-]*( [A-Za-z0-9_./@+-]+)*$
bool Plain(std::string_view s);
std::string YAMLString(std::string_view text);
std::string YAMLKey(std::string_view name);

}  // namespace vesk::render::internal
