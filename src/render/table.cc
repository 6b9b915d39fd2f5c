#include <algorithm>

#include <utf8proc.h>

#include "render/internal/forms.h"

namespace vesk::render::internal {

size_t Width(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      n++;
      i++;
      continue;
    }
    utf8proc_int32_t r = 0;
    utf8proc_ssize_t size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                             static_cast<utf8proc_ssize_t>(s.size() - i), &r);
    if (size <= 0) {  // not UTF-8 after all: one column per byte, as a terminal shows a replacement
      n++;
      i++;
      continue;
    }
    // Wide (East Asian, most emoji) characters take two columns, combining
    // marks and joiners none; controls were already replaced in cells.
    n += static_cast<size_t>(utf8proc_charwidth(r));
    i += static_cast<size_t>(size);
  }
  return n;
}

void Table::Add(std::string_view cell) {
  size_t column = ends_.size() % widths_.size();
  widths_[column] = std::max(widths_[column], Width(cell));
  cells_.append(cell);
  ends_.push_back(cells_.size());
}

void Table::Write(Out& out, size_t indent, const std::vector<bool>* keep) const {
  const size_t columns = widths_.size();
  size_t last = columns;  // the last column written is not padded
  for (size_t c = 0; c < columns; c++) {
    if (keep == nullptr || (*keep)[c]) last = c;
  }
  std::string line;
  size_t start = 0;
  for (size_t i = 0; i < ends_.size(); i += columns) {
    line.clear();
    for (size_t c = 0; c < columns && i + c < ends_.size(); c++) {
      std::string_view cell(cells_.data() + start, ends_[i + c] - start);
      start = ends_[i + c];
      if (keep != nullptr && !(*keep)[c]) continue;
      line.append(cell);
      if (c != last) line.append(widths_[c] + 2 - Width(cell), ' ');
    }
    size_t keepTo = line.find_last_not_of(' ');
    line.resize(keepTo == std::string::npos ? 0 : keepTo + 1);
    out.Spaces(indent);
    out.Append(line);
    out.Append('\n');
  }
}

void CellText(std::string& text) {
  size_t nl = text.find('\n');
  if (nl != std::string::npos) {
    text.resize(nl);
    text.append(" ...");
  }
  std::replace(text.begin(), text.end(), '\t', ' ');
  if (text.size() <= 80) return;  // bytes bound the characters from above
  size_t chars = 0;
  size_t cut = std::string::npos;
  for (size_t i = 0; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == 77) cut = i;
    if (++chars > 80) {
      text.resize(cut);
      text.append("...");
      return;
    }
  }
}

void AppendInline(Raw v, std::string& out) {
  switch (v.Kind()) {
    case json::Kind::Null:
    case json::Kind::Object:
      out.append("-");
      return;
    case json::Kind::Array: {
      if (v.Empty()) {
        out.append("none");
        return;
      }
      Items items(v);
      Raw item;
      bool first = true;
      while (items.Next(item)) {
        if (!first) out.append(", ");
        first = false;
        AppendInline(item, out);
      }
      return;
    }
    default: {
      std::string scratch;
      out.append(Text(v, scratch));
      return;
    }
  }
}

}  // namespace vesk::render::internal
