/*
 * Builds, edits, searches and compares JSON value trees, and supplies the memory blocks that
 * arenas hand out. Edits by key compact the member list in place and then truncate it, so the
 * remaining members keep their order. Lookups return pointers into the tree itself, which a later
 * change to the list holding the target can invalidate. Arena blocks form a linked list that grows
 * at its head and is freed as a whole by the destructor.
 */
#include "json/value.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/strings.h"
#include "json/internal/arena.h"
#include "os/memory.h"

namespace vesk::json {

// Overwrites the fields without freeing earlier bytes, so callers release first or start from a
// fresh Str. Empty text allocates nothing.
void Str::own(std::string_view s) {
  if (s.empty()) {
    p_ = nullptr;
    n_ = 0;
    mode_ = kConstant;
    return;
  }
  char* bytes = new char[s.size()];
  std::memcpy(bytes, s.data(), s.size());
  p_ = bytes;
  n_ = uint32_t(s.size());
  mode_ = kOwned;
}

std::ostream& operator<<(std::ostream& out, const Str& s) { return out << s.view(); }

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

Value Value::Null() { return Value(); }

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.text = Str::Constant(b ? "true" : "false");
  return v;
}

Value Value::Number(std::string_view literal) {
  Value v;
  v.kind = Kind::Number;
  v.text = literal;
  return v;
}

Value Value::String(std::string_view s) {
  Value v;
  v.kind = Kind::String;
  v.text = s;
  return v;
}

Value Value::Array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::Object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

Value& Value::Append(Value item) {
  items.push_back(std::move(item));
  return *this;
}

Value& Value::Append(std::string_view key, Value value) {
  members.emplace_back(key, std::move(value));
  return *this;
}

// With members a, b, a, c, setting a rewrites slot 0, keeps b, skips the second a and moves c into
// slot 2; out ends at 3 and truncate drops the tail.
void Value::Set(std::string_view key, Value value) {
  bool placed = false;
  size_t out = 0;
  for (size_t i = 0; i < members.size(); i++) {
    if (members[i].key == key) {
      if (placed) continue;
      members[i].value = std::move(value);
      placed = true;
    }
    // A member already in its slot is left alone, because assigning to an arena node, even from
    // itself, counts as a change to the arena.
    if (out != i) members[out] = std::move(members[i]);
    out++;
  }
  members.truncate(out);
  if (!placed) members.emplace_back(key, std::move(value));
}

bool Value::Remove(std::string_view key) {
  size_t out = 0;
  for (size_t i = 0; i < members.size(); i++) {
    if (members[i].key == key) continue;
    if (out != i) members[out] = std::move(members[i]);
    out++;
  }
  // Must be computed before truncate makes the two counts equal.
  const bool removed = out != members.size();
  members.truncate(out);
  return removed;
}

// For example, [1, [2, null], []] gives "1, 2, -, none".
std::string Value::Inline() const {
  switch (kind) {
    case Kind::Null:
    case Kind::Object:
      return "-";
    case Kind::Array: {
      if (items.empty()) return "none";
      // Each item's own text, so nested arrays flatten into the same list.
      std::string out;
      for (const Value& item : items) {
        // Compares addresses, so a later item equal to the first still gets its separator.
        if (&item != &items.front()) out += ", ";
        out += item.Inline();
      }
      return out;
    }
    default:
      return text.str();
  }
}

const Value* Value::Field(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Value::Field(std::string_view key) {
  // as_const selects the const overload; without it this would call itself forever.
  return const_cast<Value*>(std::as_const(*this).Field(key));
}

// "a.b" looks up a, then b in the result. A member whose own name contains a dot cannot be
// reached.
const Value* Value::Path(std::string_view dotted) const {
  const Value* v = this;
  while (true) {
    size_t dot = dotted.find('.');
    v = v->Field(dotted.substr(0, dot));
    if (v == nullptr || dot == std::string_view::npos) return v;
    dotted.remove_prefix(dot + 1);
  }
}

bool Value::Scalar() const { return kind != Kind::Array && kind != Kind::Object; }

// An empty object is flat, but an array holding even an empty array or object is not.
bool Value::Flat() const {
  if (Scalar()) return true;
  if (kind == Kind::Object) return members.empty();
  for (const Value& item : items) {
    if (!item.Scalar()) return false;
  }
  return true;
}

// Both {} and {"a": {"b": null}} are absent, while an empty array or string is not.
bool Value::Absent() const {
  if (kind == Kind::Null) return true;
  if (kind != Kind::Object) return false;
  for (const Member& m : members) {
    if (!m.value.Absent()) return false;
  }
  return true;
}

// Numbers compare by literal, so 1 and 1.0 differ, and objects with the same members in another
// order are unequal.
bool Value::operator==(const Value& other) const {
  return kind == other.kind && text == other.text && items == other.items && members == other.members;
}

const Value* FieldFold(const Value& object, std::string_view name) {
  if (object.kind != Kind::Object) return nullptr;
  const Value* found = nullptr;
  for (const Member& m : object.members) {
    // The scan goes on after a match, so a later match by case folding replaces an earlier exact
    // one.
    if (m.key == name || EqualFold(m.key, name)) found = &m.value;
  }
  return found;
}

ObjectBuilder& ObjectBuilder::Add(std::string_view key, Value value) {
  object_.Append(key, std::move(value));
  return *this;
}

ObjectBuilder& ObjectBuilder::Add(std::string_view key, std::string_view text) {
  return Add(key, Value::String(text));
}

ObjectBuilder& ObjectBuilder::AddIfNotEmpty(std::string_view key, std::string_view text) {
  if (text.empty()) return *this;
  return Add(key, text);
}

// The builder is left with an empty object.
Value ObjectBuilder::Build() { return std::move(object_); }

}  // namespace vesk::json

namespace vesk::json::detail {

namespace {
constexpr size_t kHuge = size_t(2) << 20;  // a transparent huge page
constexpr size_t kMapFrom = 4 * kHuge;
constexpr size_t kLargestBlock = size_t(256) << 20;
}  // namespace

std::atomic<uint64_t> arenaNodesOwning{0};

void DeleteArena(Arena* arena) { delete arena; }
bool ArenaChanged(const Arena* arena) { return arena->Changed(); }

Arena::~Arena() {
  while (blocks_ != nullptr) {
    Block* b = blocks_;
    // The link lives inside the block, so it is read before the block is freed.
    blocks_ = b->next;
    if (b->mapped != nullptr) {
      os::Unmap(b->mapped, b->size);
    } else {
      std::free(b);
    }
  }
}

// The size covers the header and worst-case alignment, so the final Allocate fits in the new
// block. A request above kLargestBlock is still met; the cap limits only the doubling.
void* Arena::grow(size_t bytes, size_t align) {
  size_t size = std::max(next_, bytes + align + sizeof(Block));
  next_ = std::min(size * 2, kLargestBlock);
  Block* b = nullptr;
  if (size >= kMapFrom) {
    // Aligned to a huge page inside a mapping one huge page larger.
    const size_t total = (size + 2 * kHuge - 1) & ~(kHuge - 1);
    void* map = os::MapAnonymous(total);
    if (map != nullptr) {
      char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(map) + kHuge - 1) & ~(kHuge - 1));
      size = total - size_t(start - static_cast<char*>(map));
      os::AdviseHugePages(start, size & ~(kHuge - 1));
      b = reinterpret_cast<Block*>(start);
      b->mapped = map;
      // Keeps the whole mapping's length for Unmap, while size is now what remains from start.
      b->size = total;
    }
  }
  // Reached for smaller blocks and when mapping fails; size is still the requested one.
  if (b == nullptr) {
    b = static_cast<Block*>(std::malloc(size));
    if (b == nullptr) throw std::bad_alloc();
    b->mapped = nullptr;
    b->size = size;
  }
  b->next = blocks_;
  blocks_ = b;
  cur_ = reinterpret_cast<char*>(b + 1);
  end_ = reinterpret_cast<char*>(b) + size;
  return Allocate(bytes, align);
}

}  // namespace vesk::json::detail
