// Aligned columns for text that commands lay out themselves: lines of
// tab-separated cells, each cell that a tab ends padded with spaces to its
// column's widest cell plus two; the last cell of a line is left as it is.
#pragma once
#include <string>
#include <string_view>

namespace vesk::render {

// The lines of text ("a\tb\n...") with their columns aligned.
std::string Columns(std::string_view text);

}  // namespace vesk::render
