// GoogleTest matchers for Result and Status, for tests only:
//   EXPECT_THAT(WriteFile(path, "x"), IsOk());
//   EXPECT_THAT(Parse("{"), FailsWith("unexpected end of JSON input"));
//   EXPECT_THAT(Load(...), FailsWith(HasSubstr("reaching")));
//   EXPECT_THAT(Normalize(" a "), HoldsValue("https://a"));
// A failure prints the error's text, so the reason shows without a
// separate message.
#pragma once
#include <gmock/gmock.h>

#include <string>

namespace vesk::testing {

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "which failed with \"" << arg.error().Text() << "\"";
  return false;
}

// Succeeds with a value that matches m (a value or a matcher).
MATCHER_P(HoldsValue, m, "succeeds with a value matching " + ::testing::PrintToString(m)) {
  if (!arg.has_value()) {
    *result_listener << "which failed with \"" << arg.error().Text() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(m, *arg, result_listener);
}

// Fails with an error whose whole text matches m (a string or a matcher).
MATCHER_P(FailsWith, m, "fails with a text that " + ::testing::DescribeMatcher<std::string>(m)) {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with \"" << arg.error().Text() << "\"";
  return ::testing::ExplainMatchResult(m, arg.error().Text(), result_listener);
}

}  // namespace vesk::testing
