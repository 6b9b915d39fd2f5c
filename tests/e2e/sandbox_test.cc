// The sandbox platform seen from outside, through a plain HTTP client that
// shares nothing with vesk: what vesk's own end-to-end tests rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "harness.h"
#include "internal.h"
#include "json.h"
#include "raw_http.h"

namespace vesk::e2e {
namespace {

using sandbox::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A transport failure is recorded without stopping the test, and the caller gets a default
// response with status 0. A status check that follows then fails as well, instead of reading an
// absent result. Tests that expect the connection to break call RawRequest directly, since this
// helper would count that as a failure.
RawResponse mustRequest(std::string_view method, const std::string& url, const HeaderList& headers = {},
                        std::string_view body = "") {
  auto r = RawRequest(method, url, headers, body);
  EXPECT_TRUE(r.has_value()) << method << " " << url << ": " << (r.has_value() ? "" : r.error().Text());
  return r.has_value() ? *r : RawResponse{};
}

// An empty token leaves the Authorization header out altogether, which is how the "no token" case
// is made. The body goes out exactly as given, so a test can send broken JSON such as "{" through
// the same path as a good call.
RawResponse callTool(const Sandbox& s, std::string_view tool, std::string_view body, std::string_view token = kToken) {
  HeaderList h{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + std::string(token));
  return mustRequest("POST", s.Address() + "/api/v1/tools/" + std::string(tool), h, body);
}

// Text that does not parse is recorded as a failure and gives a default Json, so the test runs on.
// Callers that dereference what Find returns therefore usually check the status or the member
// first.
Json parse(const std::string& text) {
  auto j = Json::Parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

// Collects the paths in the order the server lists them. A problem without an "errors" member
// gives an empty list, while an error about the body as a whole gives one empty path. The tables
// below tell these apart as {} and {""}.
std::vector<std::string> errorPaths(const Json& problem) {
  std::vector<std::string> out;
  if (const Json* errors = problem.Find("errors")) {
    for (const Json& e : errors->Items()) out.push_back(e.Str("path"));
  }
  return out;
}

TEST(SandboxCatalog, ServesTheCatalogWithAStrongTagAndRevalidates) {
  Sandbox s;
  RawResponse first = mustRequest("GET", s.Address() + "/api/v1/tools");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, sandbox::Server::SampleCatalog());
  std::string tag = first.Header("ETag");
  // This must stop the test, because front() on an empty string is undefined.
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(tag.front(), '"') << "a weak or bare tag: " << tag;
  EXPECT_EQ(tag, s.Server().ETag());
  Json catalog = parse(first.body);
  ASSERT_NE(catalog.Find("tools"), nullptr);
  EXPECT_GT(catalog.Find("tools")->Items().size(), 20u);

  // Sending the tag back asks for the catalog only if it changed. The answer must be a bare 304
  // that repeats the tag, and the sandbox must have recorded the tag just as it was sent.
  RawResponse again = mustRequest("GET", s.Address() + "/api/v1/tools", {{"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.Header("ETag"), tag);
  EXPECT_EQ(s.LastRequest().ifNoneMatch, tag);

  // Replacing the catalog has to change the tag as well, or a client holding the old tag would
  // keep getting 304 and never see the new tools.
  s.SetCatalog(R"({"version":"2","groups":{},"tools":[]})");
  RawResponse changed = mustRequest("GET", s.Address() + "/api/v1/tools", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, R"({"version":"2","groups":{},"tools":[]})");
  EXPECT_NE(changed.Header("ETag"), tag);
  // The tools of the old catalog are gone with it.
  EXPECT_EQ(callTool(s, "list_orgs", "{}").status, 404);
}

TEST(SandboxCatalog, EveryToolWithACommandHasAHandlerThatAnswers) {
  // Each sample tool is called with the ids of the seeded apps, so a tool
  // whose handler lost its way (or a schema that rejects its own seed) shows.
  Sandbox s;
  Json apps = parse(callTool(s, "list_apps", R"({"org":"acme"})").body);
  // A fatal check, since the next line indexes the first app without looking.
  ASSERT_GE(apps.Find("items")->Items().size(), 2u);
  std::string shop = apps.Find("items")->Items()[0].Str("id");
  Json tracks = parse(callTool(s, "list_tracks", R"({"app_id":")" + shop + R"("})").body);
  Json services = parse(callTool(s, "list_services", R"({"app_id":")" + shop + R"("})").body);
  std::string track = tracks.Find("items")->Items()[0].Str("id");
  std::string service = services.Find("items")->Items()[0].Str("id");
  // A run of members without the outer braces, so that a case can append its own: "{" + ids +
  // R"(,"lines":3})" makes one object with four members. Each case built on it sends all three
  // ids, whichever of them the tool needs.
  std::string ids = R"("app_id":")" + shop + R"(","track_id":")" + track + R"(","service_id":")" + service + R"(")";
  struct Case {
    std::string tool, input;
    std::string member;  // a member the answer must have
  };
  // The cases share one sandbox and run in order, so the calls that change something, such as
  // set_variables and update_service, act on the same app, track and service that the earlier
  // cases read. A new case must allow for what those before it changed.
  for (const Case& c : std::vector<Case>{
           {"whoami", "{}", "user"},
           {"get_org", R"({"org":"acme"})", "limits"},
           {"get_app", "{" + ids + "}", "tracks"},
           {"get_track", "{" + ids + "}", "services"},
           {"get_service", "{" + ids + "}", "port"},
           {"list_deployments", "{" + ids + "}", "items"},
           {"get_logs", "{" + ids + R"(,"lines":3})", "entries"},
           {"list_variables", "{" + ids + "}", "items"},
           {"set_variables", "{" + ids + R"(,"variables":{"A":"1"}})", "changed"},
           {"update_service", "{" + ids + R"(,"replicas":3,"scale":"auto","region":null,"env":{"K":"v"}})", "changed"},
           {"create_deployment", "{" + ids + "}", "items"},
           {"scan_repository", R"({"org":"acme","repo_url":"https://github.com/acme/new-site.git"})", "options"},
       }) {
    SCOPED_TRACE(c.tool);
    RawResponse r = callTool(s, c.tool, c.input);
    // A failure here ends the whole test and not just this case, so later tools go unchecked until
    // it is mended. The trace above names the tool.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(parse(r.body).Find(c.member), nullptr) << r.body;
  }
}

TEST(SandboxTools, RefusesWithProblemDocuments) {
  Sandbox s;
  // This token lacks apps:write, which delete_app needs. Its case names an app that does not exist
  // and still expects 403 rather than 404, so the scope has to be checked before the app is looked
  // up.
  s.AddToken("read-only", {"apps:read"});
  struct Case {
    std::string name, tool, body, token;
    int status;
    std::string code;
    std::vector<std::string> paths;
  };
  // The all-zero id has the form of an id but names no app, so it passes the input check and gives
  // 404, while "shop" fails that check with 400. Errors are gathered rather than stopping at the
  // first: {"limit":"ten"} reports both the missing org and the wrong limit. List positions in a
  // path count from zero, so port 70000 on the second service is "services.1.port".
  for (const Case& c : std::vector<Case>{
           {"no token", "list_apps", R"({"org":"acme"})", "", 401, "invalid_token", {}},
           {"unknown token", "list_apps", R"({"org":"acme"})", "nope", 401, "invalid_token", {}},
           {"unknown tool", "list_nothing", "{}", kToken, 404, "unknown_tool", {}},
           {"missing scope", "delete_app", R"({"app_id":"00000000-0000-4000-8000-000000000000"})", "read-only", 403,
            "insufficient_scope", {}},
           {"not an object", "list_apps", "[1]", kToken, 400, "invalid_input", {""}},
           {"not JSON", "list_apps", "{", kToken, 400, "invalid_input", {""}},
           {"missing and wrong members", "list_apps", R"({"limit":"ten"})", kToken, 400, "invalid_input",
            {"org", "limit"}},
           {"a name where an id goes", "get_app", R"({"app_id":"shop"})", kToken, 400, "invalid_input", {"app_id"}},
           {"nested path", "plan_app", R"({"org":"acme","name":"x","services":[{"name":"a"},{"name":"b","port":70000}]})",
            kToken, 400, "invalid_input", {"services.1.port"}},
           {"unknown id", "get_app", R"({"app_id":"00000000-0000-4000-8000-000000000000"})", kToken, 404, "not_found", {}},
       }) {
    SCOPED_TRACE(c.name);
    RawResponse r = callTool(s, c.tool, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/problem+json");
    Json p = parse(r.body);
    EXPECT_EQ(p.Str("code"), c.code);
    // The document repeats the HTTP status in its body and the two must agree. A missing member
    // counts as 0, which matches no case, so nothing null is dereferenced.
    EXPECT_EQ(p.Find("status") != nullptr ? p.Find("status")->AsInt() : 0, c.status);
    EXPECT_EQ(errorPaths(p), c.paths);
    if (c.status == 401) {
      EXPECT_THAT(r.Header("WWW-Authenticate"), HasSubstr("invalid_token"));
    }
    // A 403 also names the scope that would have been enough, so a client can tell the user what
    // to ask for.
    if (c.status == 403) {
      ASSERT_NE(p.Find("scopes"), nullptr);
      EXPECT_EQ(p.Find("scopes")->Dump(), R"(["apps:write"])");
    }
  }
}

TEST(SandboxTools, StateChangesAreSeenByLaterCalls) {
  Sandbox s;
  // The line break inside the raw string is sent as part of the body, which is fine because JSON
  // allows white space between members.
  RawResponse created = callTool(s, "create_app", R"({"org":"acme","name":"New Site","branch":"main",
      "services":[{"name":"web","port":8080,"reachability":"public"}]})");
  ASSERT_EQ(created.status, 200) << created.body;
  Json app = parse(created.body);
  EXPECT_EQ(app.Str("slug"), "new-site");
  EXPECT_TRUE(sandbox::IsUUID(app.Str("id")));
  EXPECT_THAT(callTool(s, "list_apps", R"({"org":"acme"})").body, HasSubstr(R"("slug":"new-site")"));

  // "new site" differs from "New Site" only in case, so both come to the slug "new-site". The
  // clash is reported against "name", the member the caller can change.
  RawResponse again = callTool(s, "create_app", R"({"org":"acme","name":"new site"})");
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(errorPaths(parse(again.body)), ElementsAre("name"));

  ASSERT_EQ(callTool(s, "delete_app", R"({"app_id":")" + app.Str("id") + R"("})").status, 200);
  EXPECT_EQ(callTool(s, "get_app", R"({"app_id":")" + app.Str("id") + R"("})").status, 404);
}

// What setup meets: ways to deploy found in a repository's files (read
// with git from a registered clone, or imagined from the name), and the
// refusals of scan_repository, plan_app and create_app.
TEST(SandboxTools, ScansPlansAndRefusesLikeThePlatform) {
  Sandbox s;
  std::string repo = s.Root() + "/repo";
  // Builds a repository with several ways to deploy: two Dockerfiles, of which only the one in api
  // exposes a port, a Kubernetes manifest and a go.mod. The branch name and the commit identity
  // are given on the command line so that the result does not depend on the machine's git
  // settings. The develop branch comes last because it needs a commit to point at.
  RunResult made = runProgram(
      {"/bin/sh", "-c",
       "set -e; git init -q -b main '" + repo + "' && cd '" + repo +
           "' && mkdir -p api web k8s && printf 'FROM go\\nEXPOSE 9000\\n' > api/Dockerfile && "
           "printf 'FROM node\\n' > web/Dockerfile && echo 'kind: Deployment' > k8s/app.yaml && echo x > go.mod && "
           "git add -A && git -c user.name=t -c user.email=t@e commit -q -m x && git branch develop"},
      s.Env());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  s.Server().AddRepository("git@git.example:team/stack.git", repo);

  // Shortens each option to its id, with "*" added to a recommended one, so one matcher checks the
  // ids, their order and the recommendation together.
  auto ids = [](const Json& scan) {
    std::vector<std::string> out;
    for (const Json& o : scan.Find("options")->Items()) out.push_back(o.Str("id") + (o.Find("recommended")->AsBool() ? "*" : ""));
    return out;
  };
  // The same repository by another address form, on a branch it has.
  RawResponse scan = callTool(s, "scan_repository", R"({"org":"acme","repo_url":"https://git.example/team/stack","branch":"develop"})");
  ASSERT_EQ(scan.status, 200) << scan.body;
  Json sc = parse(scan.body);
  EXPECT_EQ(sc.Str("branch"), "develop");
  EXPECT_EQ(sc.Str("commitSha").size(), 40u);
  EXPECT_THAT(ids(sc), ElementsAre("dockerfile*", "railpack", "manifests:k8s"));
  // A reference into sc, not a copy, so sc has to outlive it.
  const Json& services = *sc.Find("options")->Items()[0].Find("input")->Find("services");
  // Each Dockerfile becomes a service named after its directory, which is also its build context.
  // EXPOSE 9000 gives api port 9000 and makes it public. The web Dockerfile exposes nothing, so
  // its port is null and it is internal. The comparison is on text, so the order of the members
  // counts too.
  EXPECT_EQ(services.Dump(),
            R"([{"name":"api","kind":"dockerfile","dockerfilePath":"api/Dockerfile","contextPath":"api","port":9000,)"
            R"("reachability":"public","size":"small"},{"name":"web","kind":"dockerfile","dockerfilePath":)"
            R"("web/Dockerfile","contextPath":"web","port":null,"reachability":"internal","size":"small"}])");
  // An imagined chart repository has a Helm option with app-wide reachability.
  Json chart = parse(callTool(s, "scan_repository", R"({"org":"acme","repo_url":"https://git.example/a/my-chart"})").body);
  EXPECT_THAT(ids(chart), ElementsAre("dockerfile*", "helm:deploy/chart"));
  EXPECT_EQ(chart.Find("options")->Items()[1].Find("input")->Str("reachability"), "public");

  struct Case {
    std::string name, tool, body;
    int status;
    std::vector<std::string> paths;
  };
  // A scan that is well formed but cannot be carried out on that repository gives 422, while
  // plan_app and create_app refuse bad values with 400. "Shop" is refused because the seeded app
  // already has the slug "shop". A public service without a port is reported at its reachability,
  // not at the absent port.
  for (const Case& c : std::vector<Case>{
           {"unpushed branch", "scan_repository", R"({"org":"acme","repo_url":"git@git.example:team/stack","branch":"wip"})", 422, {"branch"}},
           {"no credential", "scan_repository", R"({"org":"acme","repo_url":"https://git.example/a/private-app"})", 422, {"credentialId"}},
           {"a bad name", "plan_app", R"({"org":"acme","name":"a/b"})", 400, {"name"}},
           {"a taken slug", "plan_app", R"({"org":"acme","name":"Shop"})", 400, {"name"}},
           {"a bad port", "plan_app", R"({"org":"acme","name":"x","services":[{"name":"w","port":0}]})", 400, {"services.0.port"}},
           {"public without a port", "create_app", R"({"org":"acme","name":"x","services":[{"name":"w","reachability":"public"}]})", 400,
            {"services.0.reachability"}},
       }) {
    SCOPED_TRACE(c.name);
    RawResponse r = callTool(s, c.tool, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(errorPaths(parse(r.body)), c.paths);
  }
  // The refused create_app must leave nothing behind, not even a half-made app.
  EXPECT_THAT(callTool(s, "list_apps", R"({"org":"acme"})").body, ::testing::Not(HasSubstr(R"("slug":"x")")));
}

TEST(SandboxTools, CannedRepliesAndGeneratedRows) {
  Sandbox s;
  s.Reply("list_apps", R"({"items":[]})");
  // A canned answer needs no token: the test decides what the platform says.
  RawResponse r = callTool(s, "list_apps", R"({"org":"acme"})", "t0");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"items":[]})");
  EXPECT_EQ(s.LastRequest().target, "/api/v1/tools/list_apps");
  EXPECT_EQ(s.LastRequest().authorization, "Bearer t0");
  // The recorded request notes that a canned reply answered it, so a test can tell that from a
  // real answer by the tool.
  EXPECT_EQ(s.LastRequest().fault, "reply");

  // Once the canned reply is cleared the tool answers for itself again, now with generated rows.
  // Rows count from zero and the slug pads the number to five digits, so the last of 1000 is
  // "app-00999".
  s.Server().ClearReplies();
  s.SetListRows("list_apps", 1000);
  Json rows = parse(callTool(s, "list_apps", R"({"org":"acme"})").body);
  ASSERT_EQ(rows.Find("items")->Items().size(), 1000u);
  EXPECT_EQ(rows.Find("items")->Items()[999].Str("slug"), "app-00999");
}

TEST(SandboxOAuth, CodeFlowWithPkceRefreshRotationAndRevocation) {
  Sandbox s;
  // The later steps take their endpoints from this document instead of building the paths
  // themselves, so the metadata is tested along with the flow.
  Json meta = parse(mustRequest("GET", s.Address() + "/.well-known/oauth-authorization-server").body);
  ASSERT_EQ(meta.Str("issuer"), s.Address());

  // Nothing has to listen at this address. The client follows no redirects, so the test reads the
  // code straight from the Location header.
  const std::string redirect = "http://127.0.0.1:9/callback";
  RawResponse reg = mustRequest("POST", meta.Str("registration_endpoint"), {{"Content-Type", "application/json"}},
                                R"({"client_name":"Vesk CLI on test","redirect_uris":[")" + redirect + R"("]})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  std::string client = parse(reg.body).Str("client_id");
  ASSERT_FALSE(client.empty());

  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The S256 form of PKCE: the authorize request carries only the hash of the verifier, and the
  // token request later shows the verifier itself. The server hashes that again and compares.
  const std::string challenge = sandbox::Base64Url(sandbox::Sha256(verifier));
  // In the query %3A stands for ":" and "+" for a space, so the scope asked for is "apps:read
  // orgs:read", the same text the token answer must give back.
  std::string authorize = meta.Str("authorization_endpoint") + "?client_id=" + client +
                          "&code_challenge=" + challenge + "&code_challenge_method=S256&redirect_uri=" +
                          sandbox::PercentEncode(redirect) + "&resource=" + sandbox::PercentEncode(s.Address()) +
                          "&response_type=code&scope=apps%3Aread+orgs%3Aread&state=st4te";
  RawResponse auth = mustRequest("GET", authorize);
  ASSERT_EQ(auth.status, 302) << auth.body;
  std::string location = auth.Header("Location");
  // Fatal because the next line cuts off the redirect address and one "?" by length, which only
  // makes sense if the location starts that way.
  ASSERT_THAT(location, testing::StartsWith(redirect + "?"));
  std::string query = location.substr(redirect.size() + 1);
  EXPECT_EQ(sandbox::FormGet(query, "state"), "st4te");
  EXPECT_EQ(sandbox::FormGet(query, "iss"), s.Address());
  std::string code = sandbox::FormGet(query, "code");
  ASSERT_FALSE(code.empty());

  auto token = [&](const std::string& form) {
    return mustRequest("POST", meta.Str("token_endpoint"),
                       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}, form);
  };
  // The verifier is left out here so that the wrong and the right one can each be appended to the
  // same form.
  std::string exchange = "client_id=" + client + "&code=" + code + "&grant_type=authorization_code&redirect_uri=" +
                         sandbox::PercentEncode(redirect);
  RawResponse wrong = token(exchange + "&code_verifier=not-the-verifier");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(parse(wrong.body).Str("error"), "invalid_grant");

  // The failed attempt used the code up, as a careful server does.
  ASSERT_EQ(mustRequest("GET", authorize).status, 302);
  // This is a further authorize request, so the code used is the one it returns and not the one
  // from the request checked just above.
  code = sandbox::FormGet(mustRequest("GET", authorize).Header("Location").substr(redirect.size() + 1), "code");
  // The form has to be built again, since the earlier string already holds the text of the used
  // code.
  exchange = "client_id=" + client + "&code=" + code + "&grant_type=authorization_code&redirect_uri=" +
             sandbox::PercentEncode(redirect);
  RawResponse tokens = token(exchange + "&code_verifier=" + verifier);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  Json t = parse(tokens.body);
  EXPECT_EQ(t.Str("token_type"), "Bearer");
  EXPECT_EQ(t.Str("scope"), "apps:read orgs:read");
  EXPECT_EQ(t.Find("expires_in")->AsInt(), 3600);

  EXPECT_EQ(callTool(s, "list_orgs", "{}", t.Str("access_token")).status, 200);
  // The token was granted read scopes only, so a call that writes is recognised but refused: 403,
  // not 401.
  EXPECT_EQ(callTool(s, "create_app", R"({"org":"acme","name":"z"})", t.Str("access_token")).status, 403);

  std::string refresh = "client_id=" + client + "&grant_type=refresh_token&refresh_token=";
  RawResponse rotated = token(refresh + t.Str("refresh_token"));
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  Json t2 = parse(rotated.body);
  EXPECT_NE(t2.Str("refresh_token"), t.Str("refresh_token"));
  // Refreshing replaces the refresh token, so sending the old one a second time must fail.
  EXPECT_EQ(parse(token(refresh + t.Str("refresh_token")).body).Str("error"), "invalid_grant");

  // The scripted refusal covers one token request, whatever that request holds, so this 400 says
  // nothing about the refresh token itself.
  s.RefuseTokens(1, "invalid_grant");
  EXPECT_EQ(token(refresh + t2.Str("refresh_token")).status, 400);

  RawResponse revoked = mustRequest("POST", meta.Str("revocation_endpoint"),
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    "client_id=" + client + "&token=" + t2.Str("refresh_token") +
                                        "&token_type_hint=refresh_token");
  EXPECT_EQ(revoked.status, 200);
  EXPECT_EQ(revoked.body, "{}");
  // Revoking the refresh token ends the whole grant: it can no longer be exchanged, and the access
  // token issued with it stops working too.
  EXPECT_EQ(parse(token(refresh + t2.Str("refresh_token")).body).Str("error"), "invalid_grant");
  EXPECT_EQ(callTool(s, "list_orgs", "{}", t2.Str("access_token")).status, 401);
  // Six posts to the token endpoint: the wrong verifier, the right one, the rotation, the replay,
  // the scripted refusal and the try after revocation. The last four are refreshes. Revocation
  // goes to its own endpoint and is not counted, and a new token call above changes these numbers.
  EXPECT_EQ(s.RequestsTo("/oauth/token").size(), 6u);
  EXPECT_EQ(s.TokenRequests("refresh_token").size(), 4u);
}

TEST(SandboxOAuth, FakeBrowserFollowsTheRedirectToTheLoopbackAddress) {
  Sandbox s;
  // The sandbox itself stands in for the loopback receiver: it records the
  // redirected request like any other.
  std::string redirect = s.Address() + "/healthz";
  sandbox::Grant g = s.IssueGrant();
  (void)g;
  RawResponse reg = mustRequest("POST", s.Address() + "/oauth/register", {{"Content-Type", "application/json"}},
                                R"({"client_name":"t","redirect_uris":[")" + redirect + R"("]})");
  std::string client = parse(reg.body).Str("client_id");
  sandbox::AuthorizeScript script;
  // Makes the redirect name another issuer than the sandbox, as a test of a client's issuer check
  // would need. The fake browser must pass it on unchanged.
  script.iss = "http://elsewhere.test";
  s.ScriptAuthorize(script);
  // The challenge need not be a real hash, because this code is never exchanged for a token.
  std::string url = s.Address() + "/oauth/authorize?client_id=" + client +
                    "&code_challenge=abc&code_challenge_method=S256&redirect_uri=" + sandbox::PercentEncode(redirect) +
                    "&response_type=code&state=xyz";
  RunResult r = runProgram({NativeFakeBrowser(), url}, s.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // runProgram returns after the browser has exited, so the last request recorded is the
  // redirected one and not the authorize request before it.
  RecordedRequest last = s.LastRequest();
  EXPECT_EQ(last.Path(), "/healthz");
  EXPECT_EQ(last.QueryValue("state"), "xyz");
  EXPECT_EQ(last.QueryValue("iss"), "http://elsewhere.test");
  EXPECT_FALSE(last.QueryValue("code").empty());
}

TEST(SandboxConcurrency, ThirtyTwoClientsAtOnceAndOneRefreshTokenWinsOnce) {
  Sandbox s;
  sandbox::Grant g = s.IssueGrant();
  constexpr int kClients = 32;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. Growing the vectors inside the threads would break that.
  std::vector<int> calls(kClients), refreshes(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is by
    // reference, which holds because all threads are joined before those variables go away.
    threads.emplace_back([&, i] {
      calls[i] = callTool(s, "list_orgs", "{}", g.accessToken).status;
      refreshes[i] = mustRequest("POST", s.Address() + "/oauth/token",
                                 {{"Content-Type", "application/x-www-form-urlencoded"}},
                                 "client_id=" + g.clientId + "&grant_type=refresh_token&refresh_token=" + g.refreshToken)
                         .status;
    });
  }
  for (auto& t : threads) t.join();
  // A thread's tool call may come after another thread has already used the refresh token, or
  // tried it again. All 32 calls must still succeed, so neither may end the access token.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 200), kClients);
  // All threads send the same refresh token. One request wins the rotation and the other 31 find
  // it used, however they interleave. Two winners would mean that checking and replacing the token
  // is not one step.
  EXPECT_EQ(std::count(refreshes.begin(), refreshes.end(), 200), 1);
  EXPECT_EQ(std::count(refreshes.begin(), refreshes.end(), 400), kClients - 1);
  EXPECT_EQ(s.RequestsTo("list_orgs").size(), size_t(kClients));
}

// The entries of a stored zip, read from its central directory: name to bytes.
std::vector<std::pair<std::string, std::string>> zipEntries(const std::string& zip) {
  // Zip numbers are little-endian: the bytes 50 4b read as 0x4b50. Each char goes through uint8_t
  // first, since a signed char above 0x7f would otherwise fill the upper bits with ones.
  auto u16 = [&](size_t at) { return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<std::pair<std::string, std::string>> out;
  // Looks for the end record at exactly 22 bytes from the end, so an archive with a trailing
  // comment gives an empty list. The size is tested first, because the subtraction would wrap on
  // shorter input.
  if (zip.size() < 22 || u32(zip.size() - 22) != 0x06054b50) return out;
  // Offsets 10 and 16 of the end record, counted from its end: the number of entries and the start
  // of the central directory.
  size_t count = u16(zip.size() - 12), at = u32(zip.size() - 6);
  for (size_t i = 0; i < count && at + 46 <= zip.size(); i++) {
    EXPECT_EQ(u32(at), 0x02014b50u);
    // Takes the uncompressed size, which equals the number of bytes in the archive only because
    // the entries are stored without compression.
    size_t size = u32(at + 24), nameLen = u16(at + 28), local = u32(at + 42);
    std::string name = zip.substr(at + 46, nameLen);
    EXPECT_EQ(u32(local), 0x04034b50u);
    // The name and extra lengths are read again from the local header, since its extra field may
    // differ in length from the one in the central directory.
    size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    out.emplace_back(name, zip.substr(data, size));
    // Steps over the fixed 46 bytes, the name, the extra field and the comment. For "index.html"
    // with neither of the last two, that is 56 bytes.
    at += 46 + nameLen + u16(at + 30) + u16(at + 32);
  }
  return out;
}

// Ids are looked up by slug so that tests need not know them. A slug that is not in the list gives
// an empty string.
std::string appID(const Sandbox& s, const std::string& slug) {
  Json apps = parse(callTool(s, "list_apps", R"({"org":"acme"})").body);
  for (const Json& a : apps.Find("items")->Items()) {
    if (a.Str("slug") == slug) return a.Str("id");
  }
  return "";
}

TEST(SandboxStatic, FilesPerTrackAndVersionWithScriptedOutcomes) {
  Sandbox s;
  const std::string shop = appID(s, "shop");
  Json tracks = parse(callTool(s, "list_tracks", R"({"app_id":")" + shop + R"("})").body);
  std::string staging;
  for (const Json& t : tracks.Find("items")->Items()) {
    if (t.Str("name") == "staging") staging = t.Str("id");
  }
  ASSERT_FALSE(staging.empty());
  // The scripted outcome covers one publish, so the second one below goes through.
  s.Server().ScriptPublish({"failed", "index.html: no such page", 1});
  Json failed = parse(callTool(s, "set_static_files", R"({"app_id":")" + shop + R"(","track_id":")" + staging +
                                                          R"(","files":{"index.html":"<p>1</p>"}})").body);
  EXPECT_EQ(failed.Str("status"), "failed");
  EXPECT_EQ(failed.Str("message"), "index.html: no such page");
  EXPECT_EQ(failed.Find("url"), nullptr);
  // A failed publish still uses up a version number, which is why the next one is version 2.
  EXPECT_EQ(failed.Find("version")->AsInt(), 1);
  Json deployed = parse(callTool(s, "set_static_files", R"({"app_id":")" + shop + R"(","track_id":")" + staging +
                                                            R"(","files_base64":{"a.bin":"AAE="}})").body);
  EXPECT_EQ(deployed.Str("status"), "deployed");
  EXPECT_EQ(deployed.Find("version")->AsInt(), 2);
  EXPECT_THAT(deployed.Str("url"), HasSubstr("staging--"));
  // The main track has none of them.
  Json mainFiles = parse(callTool(s, "list_static_files", R"({"app_id":")" + shop + R"("})").body);
  EXPECT_TRUE(mainFiles.Find("items")->Items().empty());
  // Each version is kept and downloaded on its own.
  const std::string zip = s.Address() + "/api/v1/apps/" + shop + "/static-files.zip?track_id=" + staging;
  HeaderList auth{{"Authorization", std::string("Bearer ") + kToken}};
  // Version 1 can be downloaded although its publish failed.
  RawResponse v1 = mustRequest("GET", zip + "&version=1", auth);
  ASSERT_EQ(v1.status, 200);
  EXPECT_EQ(v1.Header("Content-Type"), "application/zip");
  EXPECT_EQ(v1.Header("Content-Disposition"), "attachment; filename=\"shop-v1.zip\"");
  EXPECT_THAT(zipEntries(v1.body), ElementsAre(std::make_pair(std::string("index.html"), std::string("<p>1</p>"))));
  // Without a version the newest is sent. It holds a.bin alone, so a publish replaces the set of
  // files and does not add to the one before.
  RawResponse newest = mustRequest("GET", zip, auth);
  // The length 2 is needed because the content starts with a zero byte, at which a plain C string
  // would end.
  EXPECT_THAT(zipEntries(newest.body),
              ElementsAre(std::make_pair(std::string("a.bin"), std::string("\x00\x01", 2))));
  EXPECT_EQ(mustRequest("GET", zip + "&version=7", auth).status, 404);
}

TEST(SandboxStatic, DownloadRefusalsAndFaults) {
  Sandbox s;
  const std::string blog = appID(s, "blog");
  const std::string zip = s.Address() + "/api/v1/apps/" + blog + "/static-files.zip";
  HeaderList auth{{"Authorization", std::string("Bearer ") + kToken}};
  RawResponse whole = mustRequest("GET", zip, auth);
  ASSERT_EQ(whole.status, 200);
  EXPECT_THAT(zipEntries(whole.body), ::testing::SizeIs(3));
  // No token gives 401, and a token with only apps:read gives 403, so reading apps is not enough
  // to download their files. An app id of the wrong form is a plain 404 here, unlike the 400 the
  // tools give.
  EXPECT_EQ(mustRequest("GET", zip).status, 401);
  s.AddToken("reader", {"apps:read"});
  EXPECT_EQ(mustRequest("GET", zip, {{"Authorization", "Bearer reader"}}).status, 403);
  EXPECT_EQ(mustRequest("GET", s.Address() + "/api/v1/apps/nope/static-files.zip", auth).status, 404);

  // The headers still announce the full length while the body stops after 100 bytes, as when a
  // connection breaks midway. The test client hands back the short body without an error, so both
  // can be compared. The file name with "../" must arrive unaltered for a client's own handling of
  // it to be tested.
  sandbox::DownloadScript cut;
  cut.cutAfter = 100;
  cut.disposition = "attachment; filename=\"../../x.zip\"";
  s.Server().ScriptDownload(cut);
  RawResponse half = mustRequest("GET", zip, auth);
  EXPECT_EQ(half.Header("Content-Length"), std::to_string(whole.body.size()));
  EXPECT_EQ(half.Header("Content-Disposition"), "attachment; filename=\"../../x.zip\"");
  EXPECT_EQ(half.body, whole.body.substr(0, 100));

  sandbox::DownloadScript none;
  none.disposition = "";
  // Asks for 5242880 bytes. The test expects four entries of 1048576 bytes each, numbered from
  // zero; five of them with their zip headers would come to more than was asked for. The entries
  // repeat the same content.
  none.generatedBytes = 5 << 20;
  s.Server().ScriptDownload(none);
  RawResponse generated = mustRequest("GET", zip, auth);
  EXPECT_EQ(generated.Header("Content-Disposition"), "");
  auto entries = zipEntries(generated.body);
  ASSERT_THAT(entries, ::testing::SizeIs(4));
  EXPECT_EQ(entries[3].first, "blob/000003.bin");
  EXPECT_EQ(entries[3].second, entries[0].second);
  EXPECT_EQ(entries[0].second.size(), size_t(1) << 20);
}

TEST(SandboxFaults, SwitchesApplyToTheNextRequestsOfTheirTarget) {
  Sandbox s;
  // The first switch holds for two calls of one tool, the second for one request to the catalog
  // path. That path is matched whole, so calls to /api/v1/tools/list_orgs do not use up the 429
  // waiting there.
  s.FailWith("list_orgs", 503, 2, "7");
  s.FailWith("/api/v1/tools", 429, 1, "0");
  RawResponse a = callTool(s, "list_orgs", "{}");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.Header("Retry-After"), "7");
  // The wait is given in the problem document as well as in the header, and the two must match.
  EXPECT_EQ(parse(a.body).Find("retryAfter")->Text(), "7");
  EXPECT_EQ(callTool(s, "list_apps", R"({"org":"acme"})").status, 200) << "another tool is not affected";
  EXPECT_EQ(callTool(s, "list_orgs", "{}").status, 503);
  EXPECT_EQ(callTool(s, "list_orgs", "{}").status, 200);
  EXPECT_EQ(mustRequest("GET", s.Address() + "/api/v1/tools").status, 429);
  EXPECT_EQ(mustRequest("GET", s.Address() + "/api/v1/tools").status, 200);

  s.DropAfterRead("whoami");
  // Sent with RawRequest because the broken connection is what the test wants to see.
  auto dropped = RawRequest("POST", s.Address() + "/api/v1/tools/whoami", {{"Authorization", "Bearer sandbox-token"}}, "{}");
  EXPECT_FALSE(dropped.has_value());
  EXPECT_EQ(s.LastRequest().fault, "drop-after");
  EXPECT_EQ(s.LastRequest().body, "{}") << "the request was read before the connection was cut";

  // The sandbox still records this request, but with an empty body although "{}" was sent. That is
  // how a test tells a cut before reading from one after. Each drop serves one request, so the
  // plain call below succeeds.
  s.DropBeforeRead("whoami");
  EXPECT_FALSE(RawRequest("POST", s.Address() + "/api/v1/tools/whoami", {}, "{}").has_value());
  EXPECT_EQ(s.LastRequest().fault, "drop-before");
  EXPECT_EQ(s.LastRequest().body, "");
  EXPECT_EQ(callTool(s, "whoami", "{}").status, 200);

  // A delayed request is still answered as usual. The test checks that the fault was recorded and
  // not how long the answer took, so a slow machine cannot upset it.
  s.Delay("whoami", std::chrono::milliseconds(50));
  EXPECT_EQ(callTool(s, "whoami", "{}").status, 200);
  EXPECT_EQ(s.LastRequest().fault, "delay");
}

TEST(SandboxFaults, AHangingRequestEndsWhenTheSandboxStops) {
  auto s = std::make_unique<Sandbox>();
  s->Hang("list_orgs");
  std::string url = s->Address() + "/api/v1/tools/list_orgs";
  // Starts as an error so that there is something to assign over. If the thread never set it, the
  // text "not run" would fail the last check.
  Result<RawResponse> outcome = Error::New("not run");
  std::thread client([&] { outcome = RawRequest("POST", url, {{"Authorization", "Bearer sandbox-token"}}, "{}"); });
  while (s->RequestsTo("list_orgs").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s->LastRequest().fault, "hang");
  // The client blocks until its connection ends, so the sandbox has to stop before the join; the
  // other way round the test would wait for ever. The outcome is read only after the join, when
  // the thread can no longer write it.
  s->Server().Stop();
  client.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().Text(), HasSubstr("no complete header"));
}

TEST(SandboxFaults, ParseFault) {
  struct Case {
    std::string spec;
    std::string target;
    sandbox::Fault::Kind kind;
    int status, count;
    std::string retryAfter;
  };
  using K = sandbox::Fault::Kind;
  // What a spec leaves out takes a default: status 503, count 1 and no retry-after. The status
  // stays 503 even for kinds that send none. A number after "=" selects the Status kind with that
  // code, and count=0 is accepted and kept as 0.
  for (const Case& c : std::vector<Case>{
           {"list_apps=503,retry-after=2,count=3", "list_apps", K::Status, 503, 3, "2"},
           {"/api/v1/tools=hang", "/api/v1/tools", K::Hang, 503, 1, ""},
           {"*=drop-before,count=0", "*", K::DropBeforeRead, 503, 0, ""},
           {"whoami=delay,ms=250", "whoami", K::Delay, 503, 1, ""},
           {"/api/v1/shell=mute", "/api/v1/shell", K::Mute, 503, 1, ""},
           {"/api/v1/exec=cut,count=2", "/api/v1/exec", K::Cut, 503, 2, ""},
       }) {
    SCOPED_TRACE(c.spec);
    auto f = sandbox::ParseFault(c.spec);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->target, c.target);
    EXPECT_EQ(f->fault.kind, c.kind);
    EXPECT_EQ(f->fault.status, c.status);
    EXPECT_EQ(f->count, c.count);
    EXPECT_EQ(f->fault.retryAfter, c.retryAfter);
  }
  EXPECT_EQ(sandbox::ParseFault("whoami=delay,ms=250")->fault.delay, std::chrono::milliseconds(250));
  // These messages reach whoever typed the spec, so the full text is fixed here. A new kind of
  // fault has to be added to the second one.
  EXPECT_EQ(sandbox::ParseFault("list_apps").error().Text(),
            "fault \"list_apps\" must look like TARGET=KIND[,key=value...]");
  EXPECT_EQ(sandbox::ParseFault("x=teapot").error().Text(),
            "fault kind \"teapot\" is not a status, drop-before, drop-after, delay, hang, mute or cut");
}

TEST(Harness, RunsAProgramWithExactlyTheEnvironmentAndInput) {
  Environment env;
  // The program must see these two variables and nothing from the test's own environment, or
  // results would vary between machines. The output below also fixes their order.
  env.Set("ONLY", "this").Set("PATH", "/usr/bin:/bin");
  RunResult r = runProgram({"/usr/bin/env"}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ONLY=this\nPATH=/usr/bin:/bin\n");

  // cat ends only when its input is closed, so this also checks that the harness closes it after
  // writing. Output and errors must come back separately.
  RunResult sh = runProgram({"/bin/sh", "-c", "cat; echo oops >&2; exit 3"}, env, "line one\nline two\n");
  EXPECT_EQ(sh.exitCode, 3);
  EXPECT_EQ(sh.out, "line one\nline two\n");
  EXPECT_EQ(sh.err, "oops\n");
  EXPECT_FALSE(sh.timedOut);

  RunOptions brief;
  brief.timeout = std::chrono::milliseconds(100);
  RunResult hung = runProgram({"/bin/sleep", "30"}, env, "", brief);
  EXPECT_TRUE(hung.timedOut);
  // A program killed at the timeout is reported as a shell would report it, 128 plus the signal
  // number: 137 for SIGKILL.
  EXPECT_EQ(hung.exitCode, 128 + 9);
}

}  // namespace
}  // namespace vesk::e2e
