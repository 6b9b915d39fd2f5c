// The server's answers read into records by json::Decode.
#include "base/format.h"
#include "json/decode.h"
#include "oauth/internal.h"
#include "oauth/oauth.h"

namespace vesk::oauth {

Status readJSON(std::string_view url, const net::Response& answer, std::span<const Field> fields) {
  std::string_view body = answer.body;
  if (body.size() > kMaxAnswer) body = body.substr(0, kMaxAnswer);
  if (answer.status >= 400) {
    Error e;
    e.Status = answer.status;
    const Field errorBody[] = {{"error", &e.Code}, {"error_description", &e.Description}};
    // The status alone still tells what happened when the body is no help;
    // a member of the wrong type costs only that member, and text that is
    // not JSON at all gives nothing.
    if (auto st = json::Decode(body, "error", errorBody); !st && st.error().As<json::DecodeError>() == nullptr) {
      e.Code.clear();
      e.Description.clear();
    }
    return vesk::Error::Of(std::move(e));
  }
  if (!json::Decode(body, "answer", fields)) {
    return vesk::Error::New(Format("{} answered with something that is not JSON (HTTP {})", url, answer.status));
  }
  return Ok();
}

}  // namespace vesk::oauth
