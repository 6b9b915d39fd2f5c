// Decoding of the server's answers into records, the way the platform's
// own clients read them: names matched exactly or else ignoring case,
// unknown members ignored, null leaving a field as it was.
#include <charconv>

#include "base/format.h"
#include "json/value.h"
#include "oauth/internal.h"
#include "oauth/oauth.h"

namespace vesk::oauth {
namespace {

bool assignString(std::string& field, const json::Value& v) {
  if (!v.IsString()) return false;
  field = v.text;
  return true;
}

// Sets one field from a value; false when the value has the wrong type,
// and the field is then left as it was.
bool assign(const Field& f, const json::Value& v) {
  if (v.IsNull()) return true;
  if (auto p = std::get_if<std::string*>(&f.target)) return assignString(**p, v);
  if (auto p = std::get_if<int64_t*>(&f.target)) {
    // Only an integer literal in range fits: 3600.0 and 3.6e3 are refused.
    if (v.kind != json::Kind::Number) return false;
    const char* end = v.text.data() + v.text.size();
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(v.text.data(), end, n);
    if (ec != std::errc() || ptr != end) return false;
    **p = n;
    return true;
  }
  if (!v.IsArray()) return false;
  std::vector<std::string> out(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (!v.items[i].IsNull() && !assignString(out[i], v.items[i])) return false;
  }
  *std::get<std::vector<std::string>*>(f.target) = std::move(out);
  return true;
}

}  // namespace

Status decodeRecord(std::string_view body, std::span<const Field> fields, bool lenient) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, json::Parse(body));
  if (doc.IsNull()) return Ok();
  if (!doc.IsObject()) return vesk::Error::New(Format("cannot decode {} into a record", json::KindName(doc.kind)));
  for (const Field& f : fields) {
    const json::Value* v = json::FieldFold(doc, f.name);
    if (v != nullptr && !assign(f, *v) && !lenient) {
      return vesk::Error::New(Format("member {} has the wrong type", Quote(f.name)));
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
