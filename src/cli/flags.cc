/*
 * Turns the JSON schema of a tool's input into command-line flags, and the text given to those
 * flags back into JSON. planFields comes first: it classifies each property with kindOf, picks a
 * free flag name and creates a fieldValue. Parsing then calls Set, which checks the text and keeps
 * it as strings, and collectInput finally lays the given values over a base input. Fields point
 * into the schema they were planned from, so it must outlive them.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/names.h"
#include "cli/options.h"

namespace vesk::cli {

namespace {

// Adds to out instead of returning a result, so typesOf can merge several schemas. "null" sets
// nullable and never enters types: ["string","null"] yields the single type string, which kindOf
// can then match as a plain string.
void addTypesAndChoices(const json::Value& schema, TypesOf& out) {
  auto addType = [&](const std::string& t) {
    if (t == "null") {
      out.nullable = true;
    } else if (std::find(out.types.begin(), out.types.end(), t) == out.types.end()) {
      out.types.push_back(t);
    }
  };
  if (const json::Value* type = schema.Field("type")) {
    // A type may be one string or a list; entries that are not strings are skipped.
    if (type->IsString()) addType(type->text.str());
    for (const auto& t : type->items) {
      if (t.IsString()) addType(t.text.str());
    }
  }
  if (const json::Value* choices = schema.Field("enum")) {
    for (const auto& c : choices->items) {
      // Choices that are not strings are dropped: [1, "auto"] keeps just "auto".
      if (c.IsString()) out.choices.push_back(c.text.str());
    }
  }
}

// A JSON number literal: what the platform will accept as typed.
bool isJSONNumber(std::string_view s, bool integer) {
  // Walks the literal with i and accepts it only if all of it is consumed. "1e3" passes as a
  // number but not as an integer; "+5" and "" fail for both.
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  if (i >= s.size()) return false;
  // A leading zero must stand alone, so "012" leaves "12" unread and is refused.
  if (s[i] == '0') {
    i++;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  } else {
    return false;
  }
  if (integer) return i == s.size();
  if (i < s.size() && s[i] == '.') {
    i++;
    // At least one digit must follow the point, so "1." is refused; the exponent has the same
    // rule.
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == start) return false;
  }
  return i == s.size();
}

// Adds a range check to the syntax check: with a 64-bit long long, 9223372036854775807 passes and
// 9223372036854775808 does not. The copy is needed because strtoll wants a terminated string.
bool isWholeNumber(std::string_view s) {
  if (!isJSONNumber(s, true)) return false;
  std::string text(s);
  // strtoll sets errno on overflow but does not reset it on success, so an older ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  (void)std::strtoll(text.c_str(), &end, 10);
  return errno != ERANGE && end != nullptr && *end == '\0';
}

bool isNumber(std::string_view s) { return isJSONNumber(s, false); }

// Matches these spellings exactly; "yes" or "tRUE" gives nullopt, which Set reports as an error.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

Error refuse(std::string message) { return Error::New(std::move(message)); }

}  // namespace

// Merges the schema with its anyOf branches, one level deep. A string branch beside a null branch
// gives the same result as the type list ["string","null"].
TypesOf typesOf(const json::Value& schema) {
  TypesOf out;
  addTypesAndChoices(schema, out);
  if (const json::Value* anyOf = schema.Field("anyOf")) {
    for (const auto& branch : anyOf->items) addTypesAndChoices(branch, out);
  }
  return out;
}

// True for an object with no named properties whose additionalProperties is a schema of strings.
// The bare value true there is not an object and does not count, so such a property is taken as
// JSON.
bool isStringMap(const json::Value& schema) {
  if (const json::Value* props = schema.Field("properties")) {
    if (!props->members.empty()) return false;
  }
  const json::Value* extra = schema.Field("additionalProperties");
  if (extra == nullptr || !extra->IsObject()) return false;
  TypesOf t = typesOf(*extra);
  return t.types.size() == 1 && t.types[0] == "string";
}

// Looks in the anyOf branches as well, so a nullable list still finds its items. The pointer leads
// into the given schema.
const json::Value* itemSchemaOf(const json::Value& schema) {
  if (const json::Value* items = schema.Field("items"); items != nullptr && items->IsObject()) return items;
  if (const json::Value* anyOf = schema.Field("anyOf")) {
    for (const auto& branch : anyOf->items) {
      if (const json::Value* items = branch.Field("items"); items != nullptr && items->IsObject()) return items;
    }
  }
  return nullptr;
}

// Picks the narrowest flag kind a schema allows and falls back to JSON for the rest, so an
// unfamiliar schema still gets a usable flag.
KindOf kindOf(const json::Value& schema) {
  TypesOf t = typesOf(schema);
  KindOf k;
  k.nullable = t.nullable;
  // An integer branch beside a string branch with the choice "auto" lands here, in either order.
  // Without choices the two types fall through to JSON, since "5" could mean a number or a string.
  if (t.types.size() == 2 && !t.choices.empty() &&
      ((t.types[0] == "integer" && t.types[1] == "string") || (t.types[0] == "string" && t.types[1] == "integer"))) {
    k.kind = kind::kindIntOrChoice;
    k.choices = t.choices;
    return k;
  }
  if (t.types.size() == 1) {
    const std::string& type = t.types[0];
    if (type == "string") {
      k.kind = kind::kindString;
      k.choices = t.choices;
      return k;
    }
    if (type == "integer") { k.kind = kind::kindInt; return k; }
    if (type == "number") { k.kind = kind::kindNumber; return k; }
    if (type == "boolean") { k.kind = kind::kindBool; return k; }
    if (type == "object" && isStringMap(schema)) { k.kind = kind::kindStringMap; return k; }
    if (type == "array") {
      if (const json::Value* items = itemSchemaOf(schema)) {
        // Lists of strings, integers and numbers become repeatable flags. Lists of booleans,
        // objects or lists reach the JSON fallback.
        KindOf item = kindOf(*items);
        if (item.kind == kind::kindString) {
          k.kind = kind::kindStrings;
          k.choices = item.choices;
          return k;
        }
        if (item.kind == kind::kindInt) { k.kind = kind::kindInts; return k; }
        if (item.kind == kind::kindNumber) { k.kind = kind::kindNumbers; return k; }
      }
    }
  }
  k.kind = kind::kindJSON;
  return k;
}

std::string_view typeName(kind k) {
  switch (k) {
    case kind::kindString: return "string";
    case kind::kindInt: return "int";
    case kind::kindNumber: return "number";
    case kind::kindBool: return "bool";
    case kind::kindStrings: return "strings";
    case kind::kindInts: return "ints";
    case kind::kindNumbers: return "numbers";
    case kind::kindStringMap: return "KEY=VALUE";
    case kind::kindJSON: return "json";
    // Unfinished on purpose: fieldValue::Type appends the choices, giving for example "int|auto".
    case kind::kindIntOrChoice: return "int|";
  }
  return "";
}

bool schemaHas(const json::Value& schema, std::string_view property) {
  const json::Value* props = schema.Field("properties");
  return props != nullptr && props->Field(property) != nullptr;
}

std::vector<std::string> requiredOf(const json::Value& schema) {
  std::vector<std::string> out;
  if (const json::Value* req = schema.Field("required")) {
    for (const auto& r : req->items) {
      if (r.IsString()) out.push_back(r.text.str());
    }
  }
  return out;
}

// Measures the joined text with its separators: "asc|desc" counts 8. planFields marks short lists
// as enumTyped, and usageOf writes out the long ones, so both must use this same test.
bool choicesFit(const std::vector<std::string>& choices) { return Join(choices, "|").size() <= 40; }

Status fieldValue::checkEnum(std::string_view piece) const {
  // An empty list of choices means that any text is accepted.
  if (enum_.empty() || std::find(enum_.begin(), enum_.end(), piece) != enum_.end()) return Ok();
  return refuse(Format("must be one of {}", Join(enum_, ", ")));
}

// Single values replace items_, so the last use of a flag wins; lists and maps append, so repeated
// uses add up. given_ is kept apart from the text, which lets an explicitly empty string count as
// given.
Status fieldValue::Set(std::string_view text) {
  given_ = true;
  switch (kind_) {
    case kind::kindString:
      VESK_RETURN_IF_ERROR(checkEnum(text));
      items_ = {std::string(text)};
      return Ok();
    case kind::kindInt:
      if (!isWholeNumber(text)) return refuse(Format("{} is not a whole number", Quote(text)));
      items_ = {std::string(text)};
      return Ok();
    case kind::kindNumber:
      if (!isNumber(text)) return refuse(Format("{} is not a number", Quote(text)));
      items_ = {std::string(text)};
      return Ok();
    case kind::kindBool:
      if (!parseBool(text)) return refuse(Format("{} is not true or false", Quote(text)));
      items_ = {std::string(text)};
      return Ok();
    case kind::kindStrings:
    case kind::kindInts:
    case kind::kindNumbers: {
      std::vector<std::string> pieces;
      // Free strings may contain commas and are kept whole, one per use of the flag. Numbers and
      // choices are split, so "1, 2,3" adds three values.
      if (kind_ == kind::kindStrings && enum_.empty()) {
        pieces.emplace_back(TrimSpace(text));
      } else {
        for (const auto& p : Split(text, ",")) pieces.emplace_back(TrimSpace(p));
      }
      for (const auto& piece : pieces) {
        VESK_RETURN_IF_ERROR(checkEnum(piece));
        if (kind_ == kind::kindInts && !isWholeNumber(piece)) {
          return refuse(Format("{} is not a whole number", Quote(piece)));
        }
        if (kind_ == kind::kindNumbers && !isNumber(piece)) return refuse(Format("{} is not a number", Quote(piece)));
        items_.push_back(piece);
      }
      return Ok();
    }
    case kind::kindStringMap:
      // Empty text has no '=' and is refused by the first test, before front() would be undefined
      // on it. "KEY=" passes with an empty value; "=x" has no key and is refused.
      if (text.find('=') == std::string_view::npos || text.front() == '=') {
        return refuse(Format("{} must look like KEY=VALUE", Quote(text)));
      }
      items_.emplace_back(text);
      return Ok();
    case kind::kindJSON:
      // Parsed here just to check it; value() parses the kept text again.
      if (!json::Parse(text).has_value()) return refuse(Format("{} is not valid JSON", Quote(text)));
      items_ = {std::string(text)};
      return Ok();
    case kind::kindIntOrChoice:
      if (!isWholeNumber(text) && std::find(enum_.begin(), enum_.end(), text) == enum_.end()) {
        return refuse(Format("{} is not a whole number or one of {}", Quote(text), Join(enum_, ", ")));
      }
      items_ = {std::string(text)};
      return Ok();
  }
  return Ok();
}

std::string fieldValue::String() const { return Join(items_, ","); }

std::string fieldValue::Type() const {
  if (kind_ == kind::kindIntOrChoice) return "int|" + Join(enum_, "|");
  return std::string(typeName(kind_));
}

// Relies on the checks in Set, and numbers are handed on as the text that was typed. For a flag
// that was not given the text is empty, so collectInput asks given() first.
json::Value fieldValue::value() const {
  std::string first = items_.empty() ? "" : items_.front();
  switch (kind_) {
    case kind::kindString: return json::Value::String(first);
    case kind::kindInt:
    case kind::kindNumber: return json::Value::Number(first);
    case kind::kindBool: return json::Value::Bool(parseBool(first).value_or(false));
    case kind::kindStrings: {
      json::Value arr = json::Value::Array();
      for (const auto& s : items_) arr.Append(json::Value::String(s));
      return arr;
    }
    case kind::kindInts:
    case kind::kindNumbers: {
      json::Value arr = json::Value::Array();
      for (const auto& s : items_) arr.Append(json::Value::Number(s));
      return arr;
    }
    case kind::kindStringMap: {
      json::Value obj = json::Value::Object();
      for (const auto& item : items_) {
        size_t eq = item.find('=');
        // Splits at the first '=', so "URL=a=b" gives the key URL and the value "a=b".
        obj.Set(item.substr(0, eq), json::Value::String(item.substr(eq + 1)));
      }
      return obj;
    }
    case kind::kindJSON: {
      auto parsed = json::Parse(first);
      return parsed.has_value() ? *parsed : json::Value::Null();
    }
    case kind::kindIntOrChoice:
      // The number reading goes first, so a choice spelled "10" would be sent as a number.
      return isWholeNumber(first) ? json::Value::Number(first) : json::Value::String(first);
  }
  return json::Value::Null();
}

// Puts the notes in brackets after the schema's description, as in "Rows to return (required;
// default 20)". With no description the brackets stand alone.
std::string usageOf(const field& f) {
  std::string desc;
  if (f.schema != nullptr) {
    if (const json::Value* d = f.schema->Field("description"); d != nullptr && d->IsString()) {
      desc = std::string(TrimSpace(d->text));
    }
  }
  std::vector<std::string> notes;
  if (f.required) notes.emplace_back("required");
  if (!f.enumChoices.empty() && !choicesFit(f.enumChoices)) notes.push_back("one of " + Join(f.enumChoices, ", "));
  if (f.schema != nullptr) {
    if (const json::Value* def = f.schema->Field("default")) {
      std::string text = json::Encode(*def);
      size_t start = text.find_first_not_of('"');
      size_t end = text.find_last_not_of('"');
      // Strips the quotes from an encoded string, so "main" shows as default main. Text made of
      // quotes alone has no start, and substr would throw on npos, hence the test.
      text = start == std::string::npos ? "" : text.substr(start, end - start + 1);
      notes.push_back("default " + text);
    }
  }
  switch (f.kind) {
    case kind::kindStrings:
    case kind::kindInts:
    case kind::kindNumbers: notes.emplace_back("repeat the flag for more values"); break;
    case kind::kindStringMap: notes.emplace_back("repeat the flag for more entries"); break;
    case kind::kindJSON: notes.emplace_back("as JSON"); break;
    default: break;
  }
  if (notes.empty()) return desc;
  return desc + (desc.empty() ? "" : " ") + "(" + Join(notes, "; ") + ")";
}

// Plans one field per property that can get a flag. taken holds the names already in use on entry
// and gains each name chosen here, so its contents decide which names are free.
std::vector<field> planFields(const json::Value& inputSchema, std::vector<std::string>& taken) {
  std::vector<field> fields;
  const json::Value* props = inputSchema.Field("properties");
  if (props == nullptr || !props->IsObject()) return fields;
  std::vector<std::string> required = requiredOf(inputSchema);
  std::vector<const json::Member*> sorted;
  for (const auto& m : props->members) {
    // Of a duplicated property name, the last one counts, as a decoder would.
    auto same = std::find_if(sorted.begin(), sorted.end(), [&](const json::Member* o) { return o->key == m.key; });
    if (same != sorted.end()) {
      *same = &m;
    } else {
      sorted.push_back(&m);
    }
  }
  // When two properties want the same flag name, the alphabetically first gets it, whatever order
  // the schema lists them in.
  std::sort(sorted.begin(), sorted.end(), [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  auto isTaken = [&](const std::string& name) { return std::find(taken.begin(), taken.end(), name) != taken.end(); };
  for (const json::Member* m : sorted) {
    // Properties that contextPropertyOf recognizes get no flag from here.
    if (contextPropertyOf(m->key) != nullptr) continue;
    field f;
    f.property = m->key;
    f.schema = &m->value;
    KindOf k = kindOf(m->value);
    f.kind = k.kind;
    f.nullable = k.nullable;
    f.enumChoices = k.choices;
    f.required = std::find(required.begin(), required.end(), m->key) != required.end();
    f.flag = flagName(m->key);
    // The fallback is the full property name with dashes, so build_config becomes build-config. If
    // that is taken or reserved too, the property gets no flag and can arrive only through the
    // base input of collectInput.
    if (isTaken(f.flag)) {
      std::string fallback = m->key.str();
      std::replace(fallback.begin(), fallback.end(), '_', '-');
      if (isTaken(fallback) || isReservedFlag(fallback)) continue;
      f.flag = fallback;
    }
    taken.push_back(f.flag);
    // Copies of the field share this one value, so text set through one copy is seen by the
    // others.
    f.value = std::make_shared<fieldValue>(f.kind, f.enumChoices);
    f.enumTyped = !f.enumChoices.empty() && choicesFit(f.enumChoices) && f.kind != kind::kindIntOrChoice;
    f.usage = usageOf(f);
    fields.push_back(std::move(f));
  }
  // Runs after all properties have their flags, so a clear flag cannot take a property's name. If
  // a property already owns "clear-tag", a nullable tag simply goes without its clear flag.
  for (auto& f : fields) {
    if (!f.nullable) continue;
    std::string name = "clear-" + f.flag;
    if (isTaken(name)) continue;
    taken.push_back(name);
    f.clear = std::make_shared<bool>(false);
    f.clearFlag = name;
  }
  return fields;
}

// Starts from a copy of input and overwrites just what was given: {"size":1,"tag":"a"} with --size
// 2 keeps the tag and changes the size. Missing required properties are not checked here.
Result<json::Value> collectInput(const std::vector<field>& fields, const json::Value& input) {
  json::Value out = input;
  for (const auto& f : fields) {
    if (f.value->given()) out.Set(f.property, f.value->value());
    if (f.clear && *f.clear) {
      // A value and a clear for the same property contradict each other, so the whole call fails
      // and out is discarded.
      if (f.value->given()) return Error::Of(usageError{Format("use either --{} or --clear-{}", f.flag, f.flag)});
      // An explicit null is put in the object, which differs from leaving the property out.
      out.Set(f.property, json::Value::Null());
    }
  }
  return out;
}

}  // namespace vesk::cli
