// Input properties as typed flags: which kind of value a JSON Schema
// property takes, how its flag text is checked and converted, how its help
// reads, and how the given flags are merged into the tool's input.
// Schemas are read from the tool's parsed input schema (json::Value), so a
// tool's flags cost nothing until its command runs or shows its help.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace vesk::cli {

enum class kind {
  kindString,
  kindInt,
  kindNumber,
  kindBool,
  kindStrings,
  kindInts,
  kindNumbers,
  kindStringMap,
  kindJSON,
  kindIntOrChoice,
};

struct TypesOf {
  std::vector<std::string> types;  // without "null", first appearance first
  bool nullable = false;
  std::vector<std::string> choices;  // string choices of enum
};
TypesOf typesOf(const json::Value& schema);
bool isStringMap(const json::Value& schema);
const json::Value* itemSchemaOf(const json::Value& schema);

struct KindOf {
  cli::kind kind = kind::kindJSON;
  bool nullable = false;
  std::vector<std::string> choices;
};
KindOf kindOf(const json::Value& schema);
std::string_view typeName(kind k);

// Collects a flag's texts; the parser's value interface is Set/String/Type.
class fieldValue {
 public:
  fieldValue(cli::kind k, std::vector<std::string> choices) : kind_(k), enum_(std::move(choices)) {}
  Status Set(std::string_view text);
  std::string String() const;
  std::string Type() const;
  // The given texts as the JSON value sent for the property.
  json::Value value() const;
  cli::kind kind() const { return kind_; }
  // Whether the flag appeared on the command line.
  bool given() const { return given_; }
  const std::vector<std::string>& choices() const { return enum_; }

 private:
  Status checkEnum(std::string_view piece) const;
  cli::kind kind_;
  std::vector<std::string> enum_;
  std::vector<std::string> items_;
  bool given_ = false;
};

struct field {
  std::string property;
  std::string flag;
  cli::kind kind = kind::kindJSON;
  bool nullable = false;
  bool required = false;
  std::vector<std::string> enumChoices;
  const json::Value* schema = nullptr;  // borrowed from the tool's schema
  std::shared_ptr<fieldValue> value;
  std::shared_ptr<bool> clear;  // the clear- flag's value; null when none
  std::string usage;            // the flag's help
  bool enumTyped = false;       // the help shows the choices as the type
  std::string clearFlag;        // the clear- flag's name, when defined
};

// The flag help of a property.
std::string usageOf(const field& f);

// Plans the fields of an input schema (properties in ascending byte order,
// context properties skipped, names resolved against `taken` which is
// updated). Defining the flags on a command is the caller's job.
std::vector<field> planFields(const json::Value& inputSchema, std::vector<std::string>& taken);

// Merges the given flags into a copy of input; the clear- conflict is a
// usage error.
Result<json::Value> collectInput(const std::vector<field>& fields, const json::Value& input);

// Whether an input schema declares the property.
bool schemaHas(const json::Value& schema, std::string_view property);
// An input schema's required names, in its order.
std::vector<std::string> requiredOf(const json::Value& schema);

// Whether the choices, joined with "|", fit in 40 bytes.
bool choicesFit(const std::vector<std::string>& choices);

}  // namespace vesk::cli
