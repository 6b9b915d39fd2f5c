// The output forms of a tool result: the human form (aligned fields and
// tables), the list table of a catalog tool, the name form for scripts and
// YAML, and the choice among them and the JSON form. Every form takes the
// raw JSON body as the platform sent it; none prints anything when the body
// does not parse.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::render {

// Objects as aligned "name:  value" lines with nested values indented
// below, arrays of objects as tables, a text result as itself.
Status Human(std::ostream& w, std::string_view body);
// The rows at itemsPath as a table of the given columns (dotted paths),
// falling back to Human when the result holds no such rows or columns.
Status List(std::ostream& w, std::string_view body, std::string_view itemsPath,
            const std::vector<std::string>& columns);
// The column heading of a member name or path: "createdAt" -> "CREATED AT".
std::string Header(std::string_view name);

// One identifier (slug, name or id) per line: of each item of a list
// result, or of a single object. Write errors are not reported.
Status Quiet(std::ostream& w, std::string_view body);
// The raw JSON at itemsPath (the last member where a name repeats), or
// the body unchanged when the path does not lead anywhere.
std::string_view Extract(std::string_view body, std::string_view itemsPath);
// Block-style YAML in the members' own order.
Status YAML(std::ostream& w, std::string_view body);

// How a catalog tool's list result is shown as a table.
struct ListSpec {
  std::string Items;                 // dotted path of the rows
  std::vector<std::string> Columns;  // dotted paths inside a row
};

// The global output options and the stream every form writes to.
struct PrintOptions {
  bool JSON = false;   // --json, or -o json
  bool Quiet = false;  // -q, or -o name
  std::string_view Output;  // the text of -o, unchanged
  std::ostream* Stdout = nullptr;
};

namespace internal {
class Arrival;
}

// Checks a result while it arrives (the watch of sdk::Client::Call), so
// that printing it needs no pass of its own over a large body.
class Arrival {
 public:
  // Nothing is checked before from bytes have arrived: the JSON form of a
  // smaller body makes its text in the one pass that checks it anyway.
  explicit Arrival(size_t from = 0);
  ~Arrival();
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;
  // received: all of the body so far, from its start, in one buffer that
  // stays in place; another buffer starts over. A large body is checked
  // by threads that read the buffer until PrintFor is done with it, the
  // next Feed (nothing lets go of it) or the Arrival ends: it must outlive
  // all three.
  void Feed(std::string_view received);

 private:
  friend Status PrintFor(const PrintOptions&, const ListSpec*, std::string_view, Arrival*);
  std::unique_ptr<internal::Arrival> impl_;
  size_t from_;
};

// Prints a tool result in the chosen form; list is the tool's rows and
// columns (ListSpec) or nullptr; arrived, when given, has watched this body
// arrive. An unknown -o value is a usage error, noticed only here, after
// the tool has run.
Status PrintFor(const PrintOptions& opts, const ListSpec* list, std::string_view body,
                Arrival* arrived = nullptr);

}  // namespace vesk::render
