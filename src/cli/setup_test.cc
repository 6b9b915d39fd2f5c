/*
 * Checks the parts of setup that need no platform and no terminal: the text for a service's build,
 * the reading of ports, the wording of field errors and the decoding of answers. Most tests walk a
 * table of inputs and expected texts, with SCOPED_TRACE naming the row that fails. The decode
 * tests feed JSON literals to decodePlan, decodeScan and decodeOverview and compare whole error
 * texts, so a change of wording in the code has to be made here as well.
 */
#include "cli/setup.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(BuildOf, Cases) {
  // The Dockerfile and the image default to nullopt, so a case can tell an absent value from an
  // empty one; buildOf is expected to show both as "-".
  auto service = [](std::string kind, std::string context, std::optional<std::string> dockerfile = std::nullopt,
                    std::optional<std::string> image = std::nullopt) {
    plannedService s;
    s.Kind = std::move(kind);
    s.ContextPath = std::move(context);
    s.DockerfilePath = std::move(dockerfile);
    s.Image = std::move(image);
    return s;
  };
  struct Case {
    plannedService s;
    std::string want;
  };
  for (const Case& c : {
           // The Dockerfile cases turn on whether the context equals the file's directory.
           // "./api//Dockerfile" in "api" shows that the directory is cleaned for the comparison
           // while the path is printed as given. The last case, "nixpacks", stands for a kind
           // buildOf has no branch for.
           Case{service("dockerfile", ".", "Dockerfile"), "Dockerfile"},
           Case{service("dockerfile", "api", "api/Dockerfile"), "api/Dockerfile"},
           Case{service("dockerfile", ".", "api/Dockerfile"), "api/Dockerfile (context .)"},
           Case{service("dockerfile", "api", "./api//Dockerfile"), "./api//Dockerfile"},
           Case{service("dockerfile", "web", "Dockerfile"), "Dockerfile (context web)"},
           Case{service("dockerfile", ".", ""), "-"},
           Case{service("dockerfile", "api"), "- (context api)"},
           Case{service("railpack", "."), "Railpack"},
           Case{service("railpack", "web"), "Railpack in web"},
           Case{service("helm", "deploy/chart"), "chart in deploy/chart"},
           Case{service("manifests", "k8s"), "k8s"},
           Case{service("image", ".", std::nullopt, "nginx:1.27"), "nginx:1.27"},
           Case{service("image", ".", std::nullopt, ""), "-"},
           Case{service("nixpacks", "."), "nixpacks"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(buildOf(c.s), c.want);
  }
}

TEST(IntOf, Cases) {
  auto number = [](std::string_view literal) { return json::Value::Number(literal); };
  // The numbers cover a whole value, fractions on both sides of zero, an exponent and one too
  // large for a double. The rest are not numbers, among them a string of digits.
  json::Value values[] = {number("8080"), number("8080.9"), number("-3.7"), number("8e3"), number("1e400"),
                          json::Value::String("8080"), json::Value::Null(), json::Value::Bool(true)};
  EXPECT_EQ(intOf(&values[0]), 8080);
  EXPECT_EQ(intOf(&values[1]), 8080);
  // Truncation goes toward zero, so -3.7 gives -3; rounding down would give -4.
  EXPECT_EQ(intOf(&values[2]), -3);
  EXPECT_EQ(intOf(&values[3]), 8000);
  EXPECT_EQ(intOf(&values[4]), std::nullopt);
  EXPECT_EQ(intOf(&values[5]), std::nullopt);
  EXPECT_EQ(intOf(&values[6]), std::nullopt);
  EXPECT_EQ(intOf(&values[7]), std::nullopt);
  EXPECT_EQ(intOf(nullptr), std::nullopt);
}

TEST(DescribeProblem, NamesTheServiceOfAPath) {
  // The text in the middle of the list is there on purpose: it is not counted, so index 1 means
  // "api" and not the second item as written.
  auto input = json::Parse(R"({"name":"shop","services":[{"name":"web"},"not a service",{"name":"api"}]})");
  ASSERT_TRUE(input.has_value());
  struct Case {
    std::string path, want;
  };
  // Rows that name a real service get its name and a path in words. An empty path gives the bare
  // message, and an index of 7 or "x", or no index at all, leaves the path as it is.
  for (const Case& c : {Case{"", "is wrong"}, Case{"name", "name: is wrong"},
                        Case{"services.1.port", "api port: is wrong"},
                        Case{"services.0.health.path", "web health path: is wrong"},
                        Case{"services.7.port", "services.7.port: is wrong"},
                        Case{"services.x.port", "services.x.port: is wrong"},
                        Case{"services", "services: is wrong"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(describeProblem(*input, {c.path, "is wrong", ""}), c.want);
  }
}

// The fault of a decode that must fail, else a text that says it did not.
template <class T>
std::string fault(const Result<T>& r) {
  // A decode that succeeds yields "decoded", so a row that should have failed shows up as a plain
  // text mismatch instead of a read of an error that is not there.
  return r.has_value() ? std::string("decoded") : r.error().Text();
}

TEST(Decode, RecordsAndTheirTypeErrors) {
  // "Name" with a capital is meant to reach the field "name", so this also pins down that member
  // names match without regard to case. The null branch must stay unset.
  auto plan = decodePlan(R"({"Name":"Shop","slug":"shop","branch":null,"services":[{"name":"web","port":8080,)"
                         R"("hostname":"h"}],"warnings":{"a":"first","b":null}})");
  // This has to be an ASSERT, because the lines after it dereference the plan.
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  EXPECT_EQ(plan->Name, "Shop");
  EXPECT_FALSE(plan->Branch.has_value());
  ASSERT_EQ(plan->Services.size(), 1u);
  EXPECT_EQ(plan->Services[0].Port, 8080);
  EXPECT_EQ(plan->Services[0].Hostname, "h");
  // The null warning "b" is dropped, which leaves only "a".
  ASSERT_EQ(plan->Warnings.size(), 1u);
  EXPECT_EQ(plan->Warnings[0].second, "first");
  EXPECT_EQ(decodePlan(R"({"services":[{"port":"80"}]})").error().Text(),
            "reading the platform's answer: service.port is string, not number");
  EXPECT_EQ(decodePlan(R"({"services":[{"port":80.5}]})").error().Text(),
            "reading the platform's answer: service.port is 80.5, not a whole number");
  EXPECT_EQ(decodeScan("[]").error().Text(), "reading the platform's answer: the scan is array, not an object");
  using faultOf = std::string (*)(std::string_view);
  // The three decoders return different Result types. Reducing each to a text through a lambda
  // without captures lets them share one function pointer type, and so one table.
  const faultOf ofPlan = [](std::string_view b) { return fault(decodePlan(b)); };
  const faultOf ofScan = [](std::string_view b) { return fault(decodeScan(b)); };
  const faultOf ofOverview = [](std::string_view b) { return fault(decodeOverview(b)); };
  struct Case {
    std::string_view body, want;
    faultOf decode;
  };
  for (const Case& c : {
           // Each row breaks one type at a different depth. The expected texts start at the
           // innermost record, so a fault in an option reads "option.recommended" with no mention
           // of the scan, and the null before that option is skipped without an error.
           Case{R"({"services":["web"]})", "proposal.services holds string, not an object", ofPlan},
           Case{R"({"warnings":{"a":1}})", "proposal.warnings.a is number, not string", ofPlan},
           Case{R"({"services":{}})", "proposal.services is object, not array", ofPlan},
           Case{R"({"options":[null,{"recommended":"yes"}]})", "option.recommended is string, not bool", ofScan},
           Case{R"({"app":"x"})", "app.app is string, not object", ofOverview},
           Case{R"({"tracks":[{"services":[{"url":5}]}]})", "app.tracks.services.url is number, not string",
                ofOverview},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.decode(c.body), "reading the platform's answer: " + std::string(c.want));
  }
  auto scan = decodeScan(R"({"options":[{"id":"a","recommended":true,"input":{"name":"x"}},{"id":"b"}]})");
  ASSERT_TRUE(scan.has_value()) << scan.error().Text();
  EXPECT_TRUE(scan->Options[0].Recommended);
  EXPECT_TRUE(scan->Options[0].Input.IsObject());
  // An option without an input still decodes and keeps a null value, which is what use() checks
  // for.
  EXPECT_TRUE(scan->Options[1].Input.IsNull());
}

}  // namespace
}  // namespace vesk::cli
