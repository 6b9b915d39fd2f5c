// The writers. Escaping follows the program's JSON encoder byte for byte, so
// that what vesk sends and stores reads the same as its peers' output.
#include <algorithm>
#include <cassert>
#include <cstdint>

#include "base/codec.h"
#include "json/form.h"
#include "json/value.h"

namespace vesk::json {

namespace {

// Bytes that leave the fast path: controls, '"', '\\', '<', '>', '&', and
// every non-ASCII byte (which needs a UTF-8 check).
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; c++) special[c] = true;
    for (int c = 0x80; c < 0x100; c++) special[c] = true;
    special[int('"')] = special[int('\\')] = special[int('<')] = special[int('>')] = special[int('&')] = true;
  }
};
constexpr EscapeTable kEscape;

void appendU(std::string& out, uint32_t c) {
  out += "\\u";
  out += HexDigit(c >> 12);
  out += HexDigit(c >> 8);
  out += HexDigit(c >> 4);
  out += HexDigit(c);
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  uint32_t r;
  if ((b0 & 0xE0) == 0xC0) { n = 2; min = 0x80; r = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { n = 3; min = 0x800; r = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { n = 4; min = 0x10000; r = b0 & 0x07; }
  else return 0;
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; k++) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    // Eight plain bytes at a time: long texts (a site's files, base64)
    // are nearly all plain.
    while (i + 8 <= s.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
      if (kEscape.special[p[0]] | kEscape.special[p[1]] | kEscape.special[p[2]] | kEscape.special[p[3]] |
          kEscape.special[p[4]] | kEscape.special[p[5]] | kEscape.special[p[6]] | kEscape.special[p[7]]) {
        break;
      }
      i += 8;
    }
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (!kEscape.special[c]) {
      i++;
      continue;
    }
    if (c >= 0x80) {
      size_t n = utf8Length(s, i);
      if (n == 0) {
        out.append(s, start, i - start);
        out += "\\ufffd";
        i++;
        start = i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript, so they are escaped too.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out.append(s, start, i - start);
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
        start = i;
        continue;
      }
      i += n;
      continue;
    }
    out.append(s, start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: appendU(out, c); break;
    }
    i++;
    start = i;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

namespace {

void encode(std::string& out, const Value& v, bool sorted) {
  switch (v.kind) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
    case Kind::Number:
      out += v.text;
      return;
    case Kind::String:
      AppendQuoted(out, v.text);
      return;
    case Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); i++) {
        if (i > 0) out += ',';
        encode(out, v.items[i], sorted);
      }
      out += ']';
      return;
    case Kind::Object: {
      out += '{';
      if (!sorted) {
        for (size_t i = 0; i < v.members.size(); i++) {
          if (i > 0) out += ',';
          AppendQuoted(out, v.members[i].key);
          out += ':';
          encode(out, v.members[i].value, sorted);
        }
      } else {
        std::vector<const Member*> order;
        order.reserve(v.members.size());
        for (const Member& m : v.members) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
        bool first = true;
        for (size_t i = 0; i < order.size(); i++) {
          // A mapping holds one value per name: the last one given.
          if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
          if (!first) out += ',';
          first = false;
          AppendQuoted(out, order[i]->key);
          out += ':';
          encode(out, order[i]->value, sorted);
        }
      }
      out += '}';
      return;
    }
  }
}

// About the encoded size, a little over for escapes: reserved up front, a
// large document is never copied by growing (which for a moment holds it
// twice); pages reserved but never written cost no memory.
size_t sizeHint(const Value& v) {
  size_t n = v.text.size() + v.text.size() / 4 + 8;
  for (const Value& item : v.items) n += sizeHint(item) + 1;
  for (const Member& m : v.members) n += m.key.size() + m.key.size() / 4 + 4 + sizeHint(m.value);
  return n;
}

constexpr size_t kReserveFrom = size_t(1) << 20;

void reserveFor(std::string& out, const Value& v) {
  if (v.members.size() + v.items.size() == 0 && v.text.size() < kReserveFrom) return;
  size_t hint = sizeHint(v);
  if (hint >= kReserveFrom) out.reserve(hint);
}

}  // namespace

std::string Encode(const Value& v) {
  std::string out;
  reserveFor(out, v);
  encode(out, v, false);
  return out;
}

std::string EncodeSorted(const Value& v) {
  std::string out;
  reserveFor(out, v);
  encode(out, v, true);
  return out;
}

std::string EncodeIndented(const Value& v, std::string_view indent) {
  // Encoding compactly and then indenting keeps embedded raw JSON (held as
  // number text) indented along with the rest.
  std::string compact = Encode(v);
  auto indented = Indent(compact, indent);
  assert(indented.has_value());
  if (!indented) return compact;
  return std::move(*indented);
}

Result<Value> Value::RawJSON(std::string_view json) {
  VESK_ASSIGN_OR_RETURN(std::string compact, Compact(json));
  return Value::Number(std::move(compact));
}

}  // namespace vesk::json
