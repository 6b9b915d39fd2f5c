// What the tools of a catalog point into, shared by the decoder, the
// snapshot and the tools themselves.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/value.h"

namespace vesk::catalog {

struct Tool::lazySchema {
  std::string_view text;  // no data(): the tool has no schema
  std::once_flag once;
  std::unique_ptr<json::Value> value;
};

namespace internal {

// What the tools of one catalog point into: the document's text, the
// decoded form of the few texts that had escapes, and one schema slot per
// tool. Each tool holds an alias of it, so every copy of a tool keeps its
// texts alive, and thousands of tools cost a few allocations, not
// thousands.
struct storage {
  std::shared_ptr<const void> owner;
  std::shared_ptr<const void> known;  // the snapshot the tools were read from
  std::deque<std::string> unescaped;
  std::unique_ptr<Tool::lazySchema[]> slots;
};

// A schema set by hand, with the text it was encoded to, and the storage
// the tool's other texts may still point into.
struct handSchema {
  Tool::lazySchema schema;
  std::string text;
  std::shared_ptr<const void> storage;
};

// Hands each tool its schema slot, and with it a share of the storage.
void settle(Catalog& c, const std::vector<std::string_view>& schemas, std::shared_ptr<storage> st);

}  // namespace internal
}  // namespace vesk::catalog
