#include <algorithm>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/strings.h"
#include "render/internal/forms.h"

namespace vesk::render::internal {

size_t Width(std::string_view s) {
  // ASCII, one column a byte, eight bytes at a time.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  size_t n = i;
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

void Table::Reserve(size_t cells, size_t bytes) {
  ends_.reserve(ends_.size() + cells);
  cells_.reserve(cells_.size() + bytes);
}

void WriteLine(Out& out, size_t indent, const std::string_view* cells, size_t columns,
               const std::vector<bool>* keep, const std::vector<size_t>& width) {
  size_t last = columns;  // the last column written is not padded
  for (size_t c = 0; c < columns; c++) {
    if (keep == nullptr || (*keep)[c]) last = c;
  }
  // Spaces are owed, not written, until something follows them: so a
  // line ends without trailing spaces, as if they were cut off after.
  out.Spaces(indent);
  size_t owed = 0;
  for (size_t c = 0; c < columns; c++) {
    if (keep != nullptr && !(*keep)[c]) continue;
    std::string_view cell = cells[c];
    size_t text = cell.find_last_not_of(' ');
    text = text == std::string_view::npos ? 0 : text + 1;
    if (text > 0) {
      out.Spaces(owed);
      out.Append(cell.substr(0, text));
      owed = 0;
    }
    owed += cell.size() - text;
    if (c != last) owed += width[c] + 2 - Width(cell);
  }
  out.Append('\n');
}

void Table::Write(Out& out, size_t indent, const std::vector<bool>* keep,
                  const std::vector<size_t>* widths) const {
  const std::vector<size_t>& width = widths != nullptr ? *widths : widths_;
  const size_t columns = widths_.size();
  std::vector<std::string_view> row(columns);
  size_t start = 0;
  for (size_t i = 0; i < ends_.size(); i += columns) {
    // A row cut short (never made by the forms) has empty cells at its end.
    for (size_t c = 0; c < columns; c++) {
      if (i + c < ends_.size()) {
        row[c] = std::string_view(cells_.data() + start, ends_[i + c] - start);
        start = ends_[i + c];
      } else {
        row[c] = {};
      }
    }
    WriteLine(out, indent, row.data(), columns, keep, width);
  }
}

bool PlainCell(std::string_view text) {
  // A 0xC2 that starts another character only sends the cell the longer way.
  return text.size() <= 80 && PlainPrefix(text) == text.size();
}

bool PrintableASCII(std::string_view text, bool markup) {
  const char* p = text.data();
  const char* end = p + text.size();
#if defined(__SSE2__)
  // A signed compare catches controls and every byte from 0x80 on; '<'
  // and '>' are the two bytes that setting bit 1 makes '>'.
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i angle = _mm_set1_epi8(markup ? '>' : 0);  // bit 1 set is never 0
  const __m128i amp = _mm_set1_epi8(markup ? '&' : 0x7F);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, del)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, backslash),
                                            _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                                         _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), angle))));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  for (; p < end; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    if (markup && (c == '<' || c == '>' || c == '&')) return false;
  }
  return true;
}

bool PlainASCII(std::string_view text) { return text.size() <= 80 && PrintableASCII(text, false); }

void CellText(std::string& text) {
  bool special = false;
  for (char c : text) special |= c == '\n' || c == '\t';
  if (!special && text.size() <= 80) return;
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
