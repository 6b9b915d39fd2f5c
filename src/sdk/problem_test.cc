/*
 * Checks how a failed HTTP answer becomes a Problem, and how a Problem gives its text and is found
 * again inside an Error. Answers are built in memory, so nothing goes over the network. A usable
 * error document supplies the fields itself; otherwise they are made from the status, the host in
 * the address and the start of the body.
 */
#include <gtest/gtest.h>

#include "net/http.h"
#include "sdk/sdk.h"

namespace vesk::sdk {
namespace {

// An empty contentType adds no header at all, which is how the 503 and 599 cases get an answer
// without one.
net::Response answer(int status, std::string contentType, std::string body) {
  net::Response r;
  r.status = status;
  if (!contentType.empty()) r.headers.push_back({"content-type", std::move(contentType)});
  r.body = std::move(body);
  return r;
}

// Only the host and port reappear in the expected details, as in "api.example.eu:8443 answered
// HTTP 502"; the path does not.
constexpr std::string_view kURL = "https://api.example.eu:8443/api/v1/tools/create_app";

TEST(ProblemOf, TakesThePlatformsDocument) {
  auto r = answer(422, "application/problem+json", R"({
    "type": "https://vesk.eu/problems/invalid-input", "title": "Invalid input", "status": 422,
    "code": "invalid_input", "detail": "2 fields are invalid", "tool": "create_app",
    "errors": [{"path": "name", "message": "is taken", "code": "taken"}, {"path": "", "message": "too big"}],
    "limit": {"apps": 3}, "limits": [{"apps": 3}, null], "Scopes": ["apps:write"], "unknown": [1, 2]})");
  Problem p = problemOf(r, r.body, kURL);
  EXPECT_EQ(p.Type, "https://vesk.eu/problems/invalid-input");
  EXPECT_EQ(p.Title, "Invalid input");
  EXPECT_EQ(p.Status, 422);
  EXPECT_EQ(p.Code, "invalid_input");
  EXPECT_EQ(p.Tool, "create_app");
  EXPECT_EQ(p.Text(), "2 fields are invalid");
  ASSERT_EQ(p.Errors.size(), 2u);
  EXPECT_EQ(p.Errors[0].Path, "name");
  EXPECT_EQ(p.Errors[0].Message, "is taken");
  EXPECT_EQ(p.Errors[0].Code, "taken");
  EXPECT_EQ(p.Errors[1].Path, "");
  EXPECT_EQ(p.Scopes, std::vector<std::string>{"apps:write"});  // names match ignoring case
  ASSERT_NE(p.Limit.Field("apps"), nullptr);
  EXPECT_EQ(p.Limit.Field("apps")->text, "3");
  ASSERT_EQ(p.Limits.size(), 2u);
  EXPECT_TRUE(p.Limits[1].IsNull());
}

// No body here counts as a document: its content type is not JSON, it does not decode, or its
// status is absent, zero or not a whole number. Status and title then follow the HTTP answer.
TEST(ProblemOf, MakesOneWhenTheAnswerHasNone) {
  struct Case {
    std::string name;
    net::Response r;
    int status;
    std::string title, detail;
  };
  const std::string long500(500, 'x');
  const Case cases[] = {
      {"not JSON", answer(502, "text/html", "  <html>bad gateway</html>\n"), 502, "Bad Gateway",
       "api.example.eu:8443 answered HTTP 502 <html>bad gateway</html>"},
      {"a long body is cut at 200 bytes", answer(500, "text/plain", long500), 500, "Internal Server Error",
       "api.example.eu:8443 answered HTTP 500 " + long500.substr(0, 200) + "..."},
      {"an empty body", answer(503, "", ""), 503, "Service Unavailable",
       "api.example.eu:8443 answered HTTP 503 "},
      {"JSON without a status", answer(404, "application/json", R"({"title":"gone"})"), 404, "Not Found",
       R"(api.example.eu:8443 answered HTTP 404 {"title":"gone"})"},
      {"status 0", answer(400, "application/json", R"({"status":0,"detail":"x"})"), 400, "Bad Request",
       R"(api.example.eu:8443 answered HTTP 400 {"status":0,"detail":"x"})"},
      {"a member of the wrong type", answer(409, "application/json", R"({"status":"409","detail":"x"})"), 409,
       "Conflict", R"(api.example.eu:8443 answered HTTP 409 {"status":"409","detail":"x"})"},
      {"a status that is not a whole number", answer(409, "application/json", R"({"status":409.5})"), 409,
       "Conflict", R"(api.example.eu:8443 answered HTTP 409 {"status":409.5})"},
      {"a document under another content type", answer(418, "text/plain", R"({"status":418,"detail":"x"})"), 418,
       "I'm a teapot", R"(api.example.eu:8443 answered HTTP 418 {"status":418,"detail":"x"})"},
      {"an unknown status", answer(599, "", "?"), 599, "", "api.example.eu:8443 answered HTTP 599 ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = problemOf(c.r, c.r.body, kURL);
    EXPECT_EQ(p.Status, c.status);
    EXPECT_EQ(p.Title, c.title);
    // The comparison is exact: an empty body still leaves the space after "HTTP 503", while the
    // white space around the HTML page is trimmed.
    EXPECT_EQ(p.Detail, c.detail);
    EXPECT_TRUE(p.Errors.empty());
  }
}

TEST(ProblemFrom, LooksAtTheFirstMebibyteOnly) {
  std::string body = R"({"status":400,"detail":"bad"})";
  // The document takes 29 bytes and 1,048,576 spaces follow, so a cut at 1 MiB leaves the document
  // and blanks, which JSON allows after a value.
  body += std::string(size_t(1) << 20, ' ');
  body += "garbage";
  // The garbage lies beyond the first MiB, so the document still decodes.
  auto r = answer(400, "application/json", body);
  EXPECT_EQ(problemFrom(r, kURL).Text(), "bad");
  // problemOf reads the whole body it is given; the garbage spoils the JSON and the title comes
  // from status 400.
  EXPECT_EQ(problemOf(r, r.body, kURL).Title, "Bad Request");
}

TEST(Problem, TextAndErrorChain) {
  Problem p;
  // The fields are filled from the last choice to the first, so each new one must take over from
  // the one before.
  p.Status = 500;
  EXPECT_EQ(p.Text(), "HTTP 500");
  p.Title = "Internal Server Error";
  EXPECT_EQ(p.Text(), "Internal Server Error");
  p.Detail = "the build failed";
  EXPECT_EQ(p.Text(), "the build failed");

  Error err = Error::Wrap("creating the app: the build failed", Error::Of(p));
  ASSERT_NE(err.As<Problem>(), nullptr);
  EXPECT_EQ(err.As<Problem>()->Status, 500);
}

}  // namespace
}  // namespace vesk::sdk
