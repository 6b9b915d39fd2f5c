/*
 * Splits the text into cells that are views into it, measuring each column's widest tab-ended cell
 * on the way, and writes in a second pass, since no padding is known before the last line is read.
 */
#include "render/columns.h"

#include <algorithm>
#include <vector>

#include "render/internal/forms.h"

namespace vesk::render {

std::string Columns(std::string_view text) {
  std::vector<std::vector<std::string_view>> lines;
  std::vector<size_t> widths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A final newline opens no further line, and text without one still gets it in the output.
    start = end == std::string_view::npos ? text.size() : end + 1;
    std::vector<std::string_view> cells;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string_view::npos; from = tab + 1) {
      cells.push_back(line.substr(from, tab - from));
      if (widths.size() < cells.size()) widths.push_back(0);
      widths[cells.size() - 1] = std::max(widths[cells.size() - 1], internal::Width(cells.back()));
    }
    cells.push_back(line.substr(from));  // the last cell, not aligned
    lines.push_back(std::move(cells));
  }
  std::string out;
  out.reserve(text.size() + lines.size() * 8);
  for (const auto& cells : lines) {
    for (size_t i = 0; i + 1 < cells.size(); i++) {
      out.append(cells[i]);
      // With widths[i] 3, a cell one column wide gets 3 + 2 - 1 = 4 spaces.
      out.append(widths[i] + 2 - internal::Width(cells[i]), ' ');
    }
    out.append(cells.back());
    out.push_back('\n');
  }
  return out;
}

}  // namespace vesk::render
