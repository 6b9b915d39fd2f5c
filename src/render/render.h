// The output forms of a tool result: the human form (aligned fields and
// tables), the list table of a catalog tool, the name form for scripts,
// YAML and the JSON form; and the one table of them (Forms) that -o, its
// help, its completion and the printing of a result read. Every form takes
// the raw JSON body as the platform sent it; none prints anything when the
// body does not parse.
#pragma once
#include <memory>
#include <optional>
#include <ostream>
#include <span>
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

// The forms, in the order of Forms(); Table is the default.
enum class Form { Table, JSON, YAML, Name };

// How a large answer reaches a form's writer.
enum class Large {
  // Checked while it arrives (Arrival); the writer starts from that check
  // and shares the pieces it found among the idle cores.
  Pieces,
  // Below json::kCheckApartFrom, streamed: written in the one pass that
  // checks it, nothing checked while it arrives. From there on as Pieces.
  StreamedUntilLarge,
  // Parsed whole once it has all arrived; nothing checked while it arrives.
  Whole,
};

namespace internal {
class Arrival;
class Document;
}  // namespace internal

// One row of the table of forms: a new form is a row and its writer.
struct FormRow {
  Form form;
  std::string_view name;                      // the value of -o
  std::span<const std::string_view> aliases;  // other values of -o for it
  // Read by programs: a command's text for people goes to standard error.
  bool machine;
  Large listed;  // of a result with a tool's rows and columns (ListSpec)
  Large other;   // of any other result
  // checked: what the Large column asked for, the check of the body (as it
  // arrived or made now); null when it asked for none.
  Status (*write)(std::ostream& w, std::string_view body, const ListSpec* list,
                  const std::optional<internal::Document>* checked);
};

// Every form, in the order -o's help and completion list them.
std::span<const FormRow> Forms();
const FormRow& RowOf(Form form);
// The names of the forms for a sentence: "table, json, yaml or name", the
// first one (the default) followed by afterDefault.
std::string FormNames(std::string_view afterDefault = {});
// The form that -o, --json and -q choose: --json wins over -q, and both
// over -o; empty -o is the default. An -o value that names no form is a
// usage error, whatever --json and -q say.
Result<Form> DecideForm(std::string_view output, bool json, bool quiet);

// Checks a result while it arrives (the watch of sdk::Client::Call), so
// that printing it needs no pass of its own over a large body.
class Arrival {
 public:
  // Nothing is checked before from bytes have arrived: the JSON form of a
  // smaller body makes its text in the one pass that checks it anyway.
  explicit Arrival(size_t from = 0);
  // As much as the writer of form starts from (its Large column); listed:
  // the result has a tool's rows and columns.
  Arrival(Form form, bool listed);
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
  friend Status PrintFor(Form, std::ostream&, const ListSpec*, std::string_view, Arrival*);
  std::unique_ptr<internal::Arrival> impl_;
  size_t from_;
};

// Writes a tool result in form to w; list is the tool's rows and columns
// (ListSpec) or nullptr; arrived, when given, has watched this body arrive.
Status PrintFor(Form form, std::ostream& w, const ListSpec* list, std::string_view body,
                Arrival* arrived = nullptr);

}  // namespace vesk::render
