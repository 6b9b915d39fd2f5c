/*
 * Checks that errors keep their identity and typed payload through wrapping, that Result and
 * Status carry a value or an error through the propagation macros, and that the test matchers
 * accept, reject and explain. The helpers half and quarter give the macros two steps in a row that
 * can each fail.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/format.h"
#include "base/result.h"
#include "base/result_matchers.h"

namespace vesk {
namespace {

TEST(Error, WrapKeepsIdentityAndClassThroughTheChain) {
  Error usage = Error::Of(usageError{"bad flag"});
  // The text comes from the first argument alone: "outer" is in the chain but not in the message,
  // and As has to go two causes down to reach the payload.
  Error wrapped = Error::Wrap(Format("running: {}", usage), Error::Wrap("outer", usage));
  EXPECT_EQ(wrapped.Text(), "running: bad flag");
  ASSERT_NE(wrapped.As<usageError>(), nullptr);
  EXPECT_EQ(wrapped.As<usageError>()->message, "bad flag");
  EXPECT_EQ(wrapped.As<exitStatus>(), nullptr);

  Error cancelled = Error::Wrap("waiting: cancelled", errCancelled);
  EXPECT_TRUE(cancelled.Is(errCancelled));
  EXPECT_FALSE(cancelled.Is(errNotSignedIn));
  // Same text is not the same error.
  EXPECT_FALSE(Error::New("cancelled").Is(errCancelled));
  EXPECT_EQ(Error::Of(exitStatus{7}).Text(), "exit status 7");
}

Result<int> half(int n) {
  if (n % 2 != 0) return Error::New(Format("{} is odd", n));
  return n / 2;
}

Status quarter(int n, int& out) {
  VESK_ASSIGN_OR_RETURN(int h, half(n));
  // Here out already exists, so the macro assigns to it instead of declaring a variable, and only
  // after the error check: on failure out keeps its old value.
  VESK_ASSIGN_OR_RETURN(out, half(h));
  return Ok();
}

TEST(Result, CarriesValueOrError) {
  int out = 0;
  EXPECT_TRUE(quarter(8, out).has_value());
  EXPECT_EQ(out, 2);
  // 6 halves to 3, and the second step fails on 3, so the error names 3 and not 6.
  Status st = quarter(6, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "3 is odd");
  Result<std::string> s = "text";
  EXPECT_EQ(*s, "text");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FailsWith;
using testing::HoldsValue;
using testing::IsOk;

TEST(ResultMatchers, MatchAndExplain) {
  Result<int> five = 5;
  Result<int> broken = Error::New("disk full");
  Status ok = Ok();
  EXPECT_THAT(five, IsOk());
  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(five, HoldsValue(5));
  EXPECT_THAT(broken, FailsWith("disk full"));
  EXPECT_THAT(broken, FailsWith(HasSubstr("full")));
  EXPECT_THAT(broken, Not(IsOk()));
  EXPECT_THAT(five, Not(FailsWith("disk full")));
  EXPECT_THAT(broken, Not(HoldsValue(5)));
  // The error's text is the explanation of a mismatch.
  EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(IsOk()), "succeeds");
  ::testing::StringMatchResultListener why;
  // A mismatch is explained into the listener, which then holds the error's text in quotes.
  EXPECT_FALSE(::testing::ExplainMatchResult(IsOk(), broken, &why));
  EXPECT_EQ(why.str(), "which failed with \"disk full\"");
}

}  // namespace
}  // namespace vesk
