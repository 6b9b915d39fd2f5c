// Building blocks of the sign-in protocol, shared by the client operations
// and the receiver and exercised directly by the tests. Not for other modules.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/decode.h"
#include "net/http.h"

namespace vesk::oauth {

// Answers are read up to this size; the rest is ignored.
constexpr size_t kMaxAnswer = size_t(1) << 20;

// A form: std::map keeps the keys in ascending byte order, the order the
// encoding wants.
using Form = std::map<std::string, std::string>;

// application/x-www-form-urlencoded: keys sorted, blanks as "+", only
// letters, digits and "-_.~" left as they are.
std::string encodeForm(const Form& form);

// The first value of each key of a query string. Pairs whose escapes are
// malformed are skipped, as are pairs holding a ";".
std::map<std::string, std::string> parseQuery(std::string_view query);

std::string htmlEscape(std::string_view s);

// n random bytes in URL-safe base64 without padding.
Result<std::string> randomString(size_t n);
// The S256 code challenge of a verifier.
std::string challengeOf(std::string_view verifier);

// The members of an answer, read by json::Decode.
using Field = json::Field;

// Turns an answer into fields: an oauth::Error for a status of 400 or more,
// else the record, or the "not JSON" error naming url.
Status readJSON(std::string_view url, const net::Response& answer, std::span<const Field> fields);

}  // namespace vesk::oauth
