// Decoding of the server's answers into records, the way the platform's
// own clients read them: names matched exactly or else ignoring case,
// unknown members ignored, null leaving a field as it was.
#include <simdjson.h>

#include "base/format.h"
#include "base/strings.h"
#include "oauth/internal.h"
#include "oauth/oauth.h"

namespace vesk::oauth {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

const Field* fieldFor(std::string_view key, std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.name == key) return &f;
  }
  for (const Field& f : fields) {
    if (EqualFold(f.name, key)) return &f;
  }
  return nullptr;
}

// Sets one field from a value; false when the value has the wrong type.
// A failed list leaves the field as it was.
bool assign(const Field& f, element value) {
  if (value.type() == element_type::NULL_VALUE) return true;
  if (auto p = std::get_if<std::string*>(&f.target)) {
    std::string_view s;
    if (value.get_string().get(s) != simdjson::SUCCESS) return false;
    **p = std::string(s);
    return true;
  }
  if (auto p = std::get_if<int64_t*>(&f.target)) {
    // Only an integer literal fits: 3600.0 and 3.6e3 are refused.
    int64_t n = 0;
    if (value.type() != element_type::INT64 || value.get_int64().get(n) != simdjson::SUCCESS) return false;
    **p = n;
    return true;
  }
  auto list = std::get<std::vector<std::string>*>(f.target);
  simdjson::dom::array items;
  if (value.get_array().get(items) != simdjson::SUCCESS) return false;
  std::vector<std::string> out;
  for (element item : items) {
    std::string_view s;
    if (item.type() == element_type::NULL_VALUE) {
      out.emplace_back();
    } else if (item.get_string().get(s) == simdjson::SUCCESS) {
      out.emplace_back(s);
    } else {
      return false;
    }
  }
  *list = std::move(out);
  return true;
}

}  // namespace

Status decodeRecord(std::string_view body, std::span<const Field> fields, bool lenient) {
  simdjson::dom::parser parser;
  element doc;
  if (auto err = parser.parse(body.data(), body.size()).get(doc); err != simdjson::SUCCESS) {
    return vesk::Error::New(simdjson::error_message(err));
  }
  if (doc.type() == element_type::NULL_VALUE) return Ok();
  simdjson::dom::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return vesk::Error::New("not a JSON object");
  for (auto member : object) {
    const Field* f = fieldFor(member.key, fields);
    if (f == nullptr) continue;
    if (!assign(*f, member.value) && !lenient) {
      return vesk::Error::New(Format("member {} has the wrong type", Quote(member.key)));
    }
  }
  return Ok();
}

Status readJSON(std::string_view url, const net::Response& answer, std::span<const Field> fields) {
  std::string_view body = answer.body;
  if (body.size() > kMaxAnswer) body = body.substr(0, kMaxAnswer);
  if (answer.status >= 400) {
    Error e;
    e.Status = answer.status;
    const Field errorBody[] = {{"error", &e.Code}, {"error_description", &e.Description}};
    // The status alone still tells what happened when the body is no help.
    (void)decodeRecord(body, errorBody, /*lenient=*/true);
    return vesk::Error::Of(std::move(e));
  }
  if (!decodeRecord(body, fields, /*lenient=*/false)) {
    return vesk::Error::New(Format("{} answered with something that is not JSON (HTTP {})", url, answer.status));
  }
  return Ok();
}

}  // namespace vesk::oauth
