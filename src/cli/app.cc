/*
 * Runs one vesk command line from start to exit code. Run settles the platform address, the
 * directories and the credential store, loads the catalog unless the command does without it,
 * builds the command tree from both and executes it. Commands then call back into the App for the
 * API client, the HTTP client and the parsed options, the clients being built on first use and
 * kept. The order is fixed: the clients need the settled address, and the options live in the
 * tree, so before it exists only defaults are seen.
 */
#include "cli/app.h"

#include <iostream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/cache.h"
#include "catalog/catalog.h"
#include "cli/account.h"
#include "cli/args.h"
#include "cli/builtins.h"
#include "cli/sign_in.h"
#include "cli/tools.h"
#include "cli/buildinfo.h"
#include "cli/complete.h"
#include "cli/exit_codes.h"
#include "cli/jq_option.h"
#include "cli/notices.h"
#include "cmdline/command.h"
#include "hosts/hosts.h"
#include "json/value.h"
#include "net/http.h"
#include "os/browser.h"
#include "os/input.h"
#include "os/os.h"
#include "os/streams.h"
#include "os/terminal.h"
#include "render/render.h"
#include "sdk/sdk.h"

namespace vesk::cli {

namespace {

constexpr std::string_view kLongHelp =
    "Vesk is an EU-sovereign platform as a service. This CLI does everything the web app and the MCP\n"
    "server do: its commands come from the platform's API, so new features appear without a new release.\n"
    "\n"
    "Run a resource on its own to list it (vesk apps); a resource without a list shows its commands. Names work "
    "wherever\n"
    "an id is expected. Set the organization and app once with vesk orgs use and vesk apps use.\n"
    "\n"
    "Sign in with vesk login, or set VESK_TOKEN to an access token for scripts. In a clone of a repository,\n"
    "vesk setup turns it into an app.";

// The platform's default address, unless a build replaces it.
std::string defaultHost() { return std::string(hosts::kDefaultAddress); }

}  // namespace

Error usageErrorf(std::string message) { return Error::Of(usageError{std::move(message)}); }

// Defined here and not in the header, where the types held by the unique_ptr members are only
// forward-declared; destroying them needs the complete types.
App::App() = default;
App::~App() = default;

// Fills in only the outside world. The address, directories and credential store stay unset until
// Run calls settle, so credentials() must not be used before that.
std::unique_ptr<App> New(std::string version, std::string commit, std::string date) {
  auto app = std::make_unique<App>();
  app->Version = std::move(version);
  app->Commit = std::move(commit);
  app->Date = std::move(date);
  // Questions read standard input on a thread of their own, so it is not
  // tied to the output buffer; a question goes to standard error, which is.
  os::Streams streams = os::StandardStreams();
  app->Stdin = &os::StandardInput();
  app->Stdout = streams.out;
  app->OutputFault = [] { return os::OutputFault(); };
  app->Stderr = streams.err;
  app->Getenv = [](std::string_view name) { return os::Getenv(name); };
  // The lambda reads Getenv through the pointer when a browser is opened, so a Getenv replaced
  // later is the one used. The pointer stays valid because the App can be neither copied nor
  // moved; only the unique_ptr changes hands.
  App* self = app.get();
  app->OpenBrowser = [self](std::string_view url) { return os::OpenBrowser(url, self->Getenv); };
  app->IsTerminal = [] { return os::StdinIsTerminal(); };
  app->StderrIsTerminal = [] { return os::StderrIsTerminal(); };
  app->Terminal.IsTerminal = [] { return os::ConsoleIsTerminal(); };
  app->Terminal.MakeRaw = [] { return os::MakeConsoleRaw(); };
  app->Terminal.Size = [] { return os::ConsoleSize(); };
  app->Terminal.Resizes = [](const Context& ctx) { return os::ConsoleResizes(ctx); };
  app->Terminal.Read = [](std::stop_token stop, std::span<char> buf) { return os::ReadConsoleInput(stop, buf); };
  app->Terminal.InputHandle = [] { return os::DuplicateConsoleInput(); };
  app->Terminal.ReadNow = [](std::span<char> buf) { return os::ReadConsoleInputNow(buf); };
  app->Now = [] { return Clock::now(); };
  app->Hostname = [] { return os::Hostname(); };
  return app;
}

// A client injected through HTTP is used as it is and not owned. Otherwise one is built, owned by
// ownedHTTP_ and published through HTTP, so Getenv and the trace setting are taken at the first
// call and later changes to them do not reach it.
net::HttpClient& App::http() {
  if (HTTP == nullptr) {
    net::ClientOptions options;
    options.getenv = Getenv;
    options.trace = trace();
    ownedHTTP_ = net::NewClient(std::move(options));
    HTTP = ownedHTTP_.get();
  }
  return *HTTP;
}

std::ostream* App::trace() const { return SwitchOn(Getenv("VESK_DEBUG")) ? Stderr : nullptr; }

// The result points into catalog_, so it must not be kept across loadCatalog, which replaces the
// catalog.
const catalog::Resolver* App::resolverOf(std::string_view property) const {
  if (!catalog_) return nullptr;
  auto it = catalog_->Resolvers.find(std::string(property));
  return it == catalog_->Resolvers.end() ? nullptr : &it->second;
}

std::string App::userAgent() const { return Format("vesk-cli/{} ({}/{})", Version, TargetOS(), TargetArch()); }

bool App::usingEnvToken() const { return !Getenv("VESK_TOKEN").empty(); }

const runOptions& App::options() const {
  // Before a tree exists nothing has read the command line: the defaults.
  static const runOptions kNone;
  return tree_.options ? *tree_.options : kNone;
}

// The client borrows the HTTP client and copies host_, so settle must have run before.
sdk::Client App::baseClient() {
  sdk::Client c;
  c.Host = host_;
  c.HTTP = &http();
  c.UserAgent = userAgent();
  c.backoff = settings.backoff;
  c.trace = trace();
  return c;
}

// The choice of token is made once, at the first call, and a non-empty VESK_TOKEN wins over the
// stored sign-in. The App owns the client; callers only borrow the pointer.
Result<sdk::Client*> App::client() {
  if (!api_) {
    api_ = std::make_unique<sdk::Client>(baseClient());
    api_->onWait = [this](const sdk::RetryWait& w) { retryNotice(*this, w); };
    if (std::string token = Getenv("VESK_TOKEN"); !token.empty()) {
      api_->Tokens = std::make_shared<sdk::StaticToken>(token);
    } else {
      api_->Tokens = std::make_shared<storedTokens>(*this);
    }
  }
  return api_.get();
}

std::unique_ptr<sdk::Client> App::anonymousClient() { return std::make_unique<sdk::Client>(baseClient()); }

namespace {

// Whether the command line names a command that this tree lacks, so that a
// catalog fresh from the cache may be missing a tool the platform added.
bool unknownCommand(cmdline::Command& root, const std::vector<std::string>& args) {
  // For "apps frob", where apps has subcommands but no frob, the leftover word "frob" makes the
  // answer true; "apps --json" leaves only an option and gives false.
  auto found = root.Find(args);
  if (!found) return true;
  // What is left over after a command without subcommands is its own arguments, not a missing
  // command.
  if (!found->command->HasSubCommands()) return false;
  for (const auto& a : found->rest) {
    if (a == "--") break;
    if (a.empty() || !HasPrefix(a, "-")) return true;
  }
  return false;
}

}  // namespace

// The credentials path is built from the member dirs_, since the parameter has already been moved
// from.
void App::settle(std::string host, store::Dirs dirs) {
  host_ = std::move(host);
  dirs_ = std::move(dirs);
  creds_ = std::make_unique<store::Credentials>(store::NewCredentials(dirs_.Config + "/credentials.json", settings.lock));
}

int App::Run(const Context& ctx, const std::vector<std::string>& args) {
  std::string raw;
  // An empty --host= selects the default address even when VESK_HOST is set; the variable is read
  // only when the option is absent.
  if (auto h = hostArgument(args)) {
    raw = h->empty() ? defaultHost() : *h;
  } else {
    raw = Getenv("VESK_HOST");
    if (raw.empty()) raw = defaultHost();
  }
  auto normal = hosts::Normalize(raw);
  if (!normal) return fail(Error::Of(hostError{normal.error().Text()}, normal.error()));
  auto d = store::DefaultDirs(Getenv);
  if (!d) return fail(d.error());
  settle(std::move(*normal), std::move(*d));

  std::string name = commandName(args);
  const bool completing = HasPrefix(name, "__complete");
  bool fetched = false;
  if (!noCatalogCommand(name)) fetched = loadCatalog(ctx, false, completing);
  tree_ = rootCommand(args, completing);
  // A second, forced load happens at most once, and only when the first one succeeded without
  // fetching, so the catalog may be out of date. Completion runs skip it and make do with what
  // they have.
  if (!noCatalogCommand(name) && !completing && !fetched && !catalogErr_ && unknownCommand(*tree_.root, args)) {
    loadCatalog(ctx, true, false);
    tree_ = rootCommand(args, false);
  }
  auto outcome = tree_.root->Execute(ctx, args);
  // The flush must precede the check, since a write error on buffered output may only show once
  // the buffer is written.
  Stdout->flush();
  // A result that could not be written (a full disk) is no success, and
  // the reason is the failed write, whatever the command made of it.
  if (Stdout->fail()) {
    // An Ok fault means the reader closed its pipe; the run then ends with the command's own
    // outcome.
    Status fault = OutputFault ? OutputFault() : Status(Error::New("write error"));
    if (!fault) return fail(Error::Wrap(Format("writing the output: {}", fault.error().Text()), fault.error()));
  }
  if (!outcome) return fail(outcome.error());
  return 0;
}

// The flags and the pre-run hook write through a raw pointer to the options, so the options travel
// with the root in one commandTree. Moving that tree does not move the options object, and the
// pointer stays good.
commandTree App::rootCommand(const std::vector<std::string>& words, bool completing) {
  commandTree t;
  t.options = std::make_unique<runOptions>();
  runOptions* opts = t.options.get();
  auto root = std::make_unique<cmdline::Command>("vesk", "The Vesk command line");
  root->longHelp = std::string(kLongHelp) + "\n" + exitCodesLine();
  // A command that needs no catalog leaves both members empty, so the notice appears only after a
  // load that really failed.
  if (!catalog_ && catalogErr_) {
    root->longHelp += Format("\n\nCould not load the platform commands from {}: {}.\nvesk call <tool> still works.",
                             host_, catalogErr_->Text());
  }
  root->version = Version;
  root->versionTemplate = versionText(*this);
  root->SetOut(Stdout);
  root->SetErr(Stderr);
  root->SetIn(Stdin);
  root->persistentPreRun = [opts](cmdline::Command& cmd, const std::vector<std::string>&) -> Status {
    // Refused before any action: a script must not learn of a typo only
    // after the change was made.
    VESK_ASSIGN_OR_RETURN(opts->form, render::DecideForm(opts->output, opts->json, opts->quiet));
    return prepareJq(cmd, *opts);
  };
  // Parser errors become usage errors, with the original kept as the cause.
  root->flagErrorFunc = [](cmdline::Command&, const Error& err) { return Error::Of(usageError{err.Text()}, err); };
  cmdline::FlagSet& pf = root->PersistentFlags();
  for (const globalOption& o : kGlobalOptions) {
    if (o.flag != nullptr) {
      pf.BoolVar(&(opts->*o.flag), std::string(o.name), o.shorthand, false, helpOf(o));
    } else if (o.text != nullptr) {
      pf.StringVar(&(opts->*o.text), std::string(o.name), o.shorthand, "", helpOf(o));
    } else {
      // The remaining option is the address. It is bound to no variable because hostArgument read
      // it before the tree existed; host_ serves as the default shown in the help.
      pf.StringVar(nullptr, std::string(o.name), o.shorthand, host_, helpOf(o));
    }
  }

  completeRootOptions(*this, *root);

  bool resources = catalogHasResources();
  root->AddGroup("start", "Get started:");
  if (resources) root->AddGroup("platform", "Resources:");
  root->AddGroup("account", "Account and other commands:");

  addBuiltins(*this, *root, resources);
  addToolCommands(*this, *root, words, completing);
  root->InitDefaultCommands();
  t.root = std::move(root);
  return t;
}

}  // namespace vesk::cli

namespace vesk::cli {

// Replaces both the catalog and its error, whatever the outcome, and returns whether the platform
// was asked, which Run uses to decide on a second load.
bool App::loadCatalog(const Context& ctx, bool force, bool completing) {
  // Shared, because std::function requires a copyable callable and the fetch lambda keeps the
  // client alive by capturing it.
  std::shared_ptr<sdk::Client> anonymous = anonymousClient();
  catalog::LoadOptions opts;
  opts.host = host_;
  opts.cacheDir = dirs_.Cache;
  opts.fetch = [anonymous](const Context& c, std::string_view tag) -> Result<catalog::Fetched> {
    VESK_ASSIGN_OR_RETURN(sdk::ToolsAnswer a, anonymous->Tools(c, tag));
    return catalog::Fetched{a.notModified, std::move(a.etag), std::move(a.body)};
  };
  opts.now = Now();
  opts.force = force;
  opts.completing = completing;
  opts.fetchLimit = settings.catalogFetchLimit;
  opts.trace = trace();
  catalog::LoadResult r = catalog::Load(ctx, opts);
  catalog_ = std::move(r.catalog);
  catalogErr_ = std::move(r.err);
  return r.fetched;
}

}  // namespace vesk::cli
