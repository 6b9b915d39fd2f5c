#include "cli/tool_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/complete.h"
#include "cli/interrupted.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/resolver.h"
#include "cli/schema.h"
#include "cli/site.h"
#include "cmdline/command.h"
#include "json/value.h"
#include "render/render.h"
#include "sdk/sdk.h"
#include "setup/prompt.h"

namespace vesk::cli {

namespace {

// One row per tool with extra behaviour.
constexpr toolExtensionRow kToolExtensions[] = {
    {"set_static_files", publishExtension},
    {"get_static_file", fetchedFileExtension},
};

// The parser's view of a field's value.
class flagValue final : public cmdline::Value {
 public:
  // The pointer is shared with the field in toolRun::fields_, so what the parser sets here is what
  // collect reads later; no copying back is needed.
  flagValue(std::shared_ptr<fieldValue> v, bool enumTyped) : v_(std::move(v)), enumTyped_(enumTyped) {}
  Status Set(std::string_view text) override { return v_->Set(text); }
  std::string String() const override { return v_->String(); }
  // An enum shows its choices in place of a type name: choices a and b give "a|b".
  std::string Type() const override { return enumTyped_ ? Join(v_->choices(), "|") : v_->Type(); }

 private:
  std::shared_ptr<fieldValue> v_;
  bool enumTyped_;
};

std::string argumentLabel(std::string_view property) { return flagName(property); }

std::string describeTool(const catalog::Tool& tool) {
  std::string text(TrimSpace(tool.Description));
  text += "\n\nTool: ";
  text += tool.Name;
  if (!tool.Scopes.empty()) text += "\nPermission: " + Join(tool.Scopes, " ");
  // The destructive hint is tested first, so a tool that carries both hints is described as
  // destructive. confirm decides by the same hint, which keeps the help text and the question in
  // step.
  if (tool.Annotations.DestructiveHint) {
    text += "\nDestructive: asks for confirmation unless --yes is given.";
  } else if (tool.Annotations.ReadOnlyHint) {
    text += "\nRead only.";
  }
  return text;
}

std::string exampleOf(const catalog::Tool& tool, const std::string& path) {
  std::string first = "  vesk " + path;
  const std::string& arg = tool.CLI.Arg;
  const std::string& pairs = tool.CLI.Pairs;
  if (!pairs.empty()) {
    // The property name serves as the sample key: pairs of "env" gives "ENV=value ANOTHER=value".
    first += " " + ToUpperASCII(pairs) + "=value ANOTHER=value";
  } else if (!arg.empty()) {
    first += " <" + argumentLabel(arg) + ">";
  }
  std::vector<std::string> required = requiredOf(tool.InputSchema());
  std::sort(required.begin(), required.end());
  // unique drops only neighbouring duplicates, so the sort has to come first; it also keeps the
  // order of flags independent of the schema's order.
  required.erase(std::unique(required.begin(), required.end()), required.end());
  for (const auto& p : required) {
    // Left out are the property already shown as an argument or pairs, and the context properties,
    // which collect can fill in from the options.
    if (p == arg || p == pairs || contextPropertyOf(p) != nullptr) continue;
    std::string flag = flagName(p);
    first += " --" + flag + " <" + flag + ">";
  }
  std::vector<std::string> lines = {first};
  if (tool.Annotations.ReadOnlyHint) lines.push_back(first + " -o json");
  if (!arg.empty()) lines.push_back("  # a name or an id works for <" + argumentLabel(arg) + ">");
  return Join(lines, "\n");
}

}  // namespace

const toolExtensionRow* toolExtensionOf(std::string_view tool) {
  for (const auto& row : kToolExtensions) {
    // A row without a builder counts as no row, so declare may call build on any row it gets.
    if (row.build != nullptr && row.tool == tool) return &row;
  }
  return nullptr;
}

// Both hooks hold the same shared toolRun, which keeps the targets of the flags alive as long as
// the command. The app and the tool are held by reference and must outlive the command.
void toolRun::bind(App& app, cmdline::Command& cmd, const catalog::Tool& tool, std::string path) {
  auto run = std::make_shared<toolRun>(app, tool, std::move(path));
  if (!tool.CLI.Pairs.empty()) {
    cmd.args = cmdline::ArbitraryArgs();
  } else if (!tool.CLI.Arg.empty()) {
    cmd.args = cmdline::MaximumNArgs(1);
  } else {
    cmd.args = cmdline::NoArgs();
  }
  // Help texts and flags are made only for the command that runs, shows its
  // help or is completed: a catalog of thousands of tools costs little more
  // at start than one of a few hundred.
  cmd.prepare = [run](cmdline::Command& c) { run->declare(c); };
  cmd.action = [run](cmdline::Command& c, const std::vector<std::string>& args) { return run->run(c.Ctx(), args); };
}

void toolRun::declare(cmdline::Command& c) {
  c.longHelp = describeTool(tool_);
  c.example = exampleOf(tool_, path_);
  c.Flags().StringVar(&inputText_, std::string(kInputOption.name), kInputOption.shorthand, "",
                      std::string(kInputOption.help));
  // The name of --input goes to planFields as already taken, since that flag has just been
  // declared on the same command.
  std::vector<std::string> taken = {std::string(kInputOption.name)};
  fields_ = planFields(tool_.InputSchema(), taken);
  for (auto& f : fields_) {
    if (app_.resolverOf(f.property) != nullptr) {
      std::string usage = f.usage;
      // The 10 is the length of "(required)". The mark is cut off and put back last: "App to use
      // (required)" becomes "App to use (name or id) (required)" for a required field.
      if (HasSuffix(usage, "(required)")) usage.resize(usage.size() - 10);
      usage = std::string(TrimSpace(usage)) + " (name or id)";
      if (f.required) usage = std::string(TrimSpace(usage + " (required)"));
      f.usage = usage;
    }
    cmdline::Flag& flag = c.Flags().Var(std::make_unique<flagValue>(f.value, f.enumTyped), f.flag, 0, f.usage);
    // Lets a bare --flag stand for --flag=true.
    if (f.kind == kind::kindBool) flag.noOptDefVal = "true";
  }
  completeToolCommand(app_, c, tool_, fields_);
  for (auto& f : fields_) {
    if (!f.clear) continue;
    c.Flags().BoolVar(f.clear.get(), f.clearFlag, 0, false, Format("send null for --{}, which clears it", f.flag));
  }
  // The builder runs last, when cmd already has the tool's own flags. Its hooks are kept in
  // extension_, which collect and run read; without a row both stay empty.
  if (const toolExtensionRow* row = toolExtensionOf(tool_.Name)) extension_ = row->build(app_, c);
}

// Builds the input in layers, and the order decides who wins. The object from --input is the base,
// the fields are merged into it, and the before hook sees the result. Arguments come next, and
// context options fill only what is still absent. Nothing is sent here; a conflict or a malformed
// pair ends in a usage error.
Result<json::Value> toolRun::collect(const std::vector<std::string>& args) {
  const catalog::Tool& t = tool_;
  json::Value input = json::Value::Object();
  if (!inputText_.empty()) {
    VESK_ASSIGN_OR_RETURN(input, readInput(app_, inputText_));
  }
  VESK_ASSIGN_OR_RETURN(input, collectInput(fields_, input));
  if (extension_.before) VESK_RETURN_IF_ERROR(extension_.before(input));
  if (!t.CLI.Pairs.empty()) {
    // Entries of the property's own flag are kept; an object that came
    // with --input is replaced by the arguments.
    json::Value pairs = json::Value::Object();
    for (const auto& f : fields_) {
      if (f.property == t.CLI.Pairs && f.kind == kind::kindStringMap && f.value->given()) pairs = f.value->value();
    }
    for (const auto& a : args) {
      // Only the first '=' splits: "A=x=y" sets A to "x=y" and "A=" sets it to an empty string,
      // while "A" and "=x" are refused.
      size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) return usageErrorf(Format("{} must look like KEY=value", Quote(a)));
      pairs.Set(a.substr(0, eq), json::Value::String(a.substr(eq + 1)));
    }
    // With no pairs from arguments or from the property's flag, the input is left alone, so an
    // object given through --input survives.
    if (!pairs.members.empty()) input.Set(t.CLI.Pairs, std::move(pairs));
  } else if (args.size() == 1) {
    // The test looks at the merged input, so a value that came through --input conflicts with the
    // argument just as the flag's value does. The argument rule set in bind admits at most one
    // word here.
    if (input.Field(t.CLI.Arg) != nullptr) {
      std::string label = argumentLabel(t.CLI.Arg);
      return usageErrorf(Format("give the {} either as an argument or with --{}, not both", label, label));
    }
    input.Set(t.CLI.Arg, json::Value::String(args[0]));
  }
  const json::Value& schema = t.InputSchema();
  const runOptions& opts = app_.options();
  for (const contextProperty& p : kContextProperties) {
    const std::string& given = opts.*p.option;
    // An option is used only when the tool's schema has the property and no earlier layer has set
    // it, so an explicit value beats the context and a tool never gets a property it does not
    // declare.
    if (!given.empty() && schemaHas(schema, p.property) && input.Field(p.property) == nullptr) {
      input.Set(std::string(p.property), json::Value::String(given));
    }
  }
  return input;
}

Status toolRun::run(const Context& ctx, const std::vector<std::string>& args) {
  VESK_ASSIGN_OR_RETURN(json::Value input, collect(args));
  VESK_RETURN_IF_ERROR(resolver(app_).prepare(ctx, tool_, input));
  return invoke(app_, ctx, tool_, input, extension_.print, checkCommand(app_.catalog(), tool_, args, app_.options()));
}

namespace {

// An input larger than any answer the platform may give is refused, so
// that `--input @/dev/zero` ends with a message rather than all memory.
constexpr size_t kInputLimit = size_t(64) << 20;

// Reads in up to limit bytes and one more; false when there was more.
bool readLimited(std::istream& in, std::string& data) {
  char chunk[65536];
  while (in) {
    // At the end of the stream read fails but still leaves a short last chunk; gcount tells its
    // length, so it is appended before the loop ends.
    in.read(chunk, sizeof chunk);
    data.append(chunk, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so data may pass the limit by less than one chunk before the
    // refusal. Exactly 64 MiB is still accepted.
    if (data.size() > kInputLimit) return false;
  }
  return true;
}

Error tooLarge(std::string_view what) {
  return usageErrorf(Format("reading the input: {} is larger than {} MiB", what, kInputLimit >> 20));
}

}  // namespace

Result<json::Value> readInput(App& app, std::string_view text) {
  std::string data;
  if (text == "-") {
    if (!readLimited(*app.Stdin, data)) return tooLarge("standard input");
    // End of input and a read error both end the loop in readLimited; only bad() tells them apart,
    // and without this test a cut-off input would go on to the parser.
    if (app.Stdin->bad()) return usageErrorf("reading the input: read error");
  } else if (HasPrefix(text, "@")) {
    std::string path(text.substr(1));
    // A relative name is taken from app.dir when that is set; an absolute one is used unchanged.
    if (!app.dir.empty() && !HasPrefix(path, "/")) path = app.dir + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // Go's wording of a failed open: "open NAME: no such file or directory".
      std::string why = std::strerror(errno);
      if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
      return usageErrorf(Format("reading the input: open {}: {}", text.substr(1), why));
    }
    if (!readLimited(in, data)) return tooLarge(text.substr(1));
  } else {
    data = std::string(text);
  }
  auto v = json::ParseFirst(data);
  // Text that does not parse and a value that is no object, such as a list, get the same message.
  // Callers can therefore rely on having an object.
  if (!v || !v->IsObject()) {
    return usageErrorf("the input must be a JSON object, such as '{\"org\": \"shop\"}'");
  }
  return std::move(*v);
}

Status confirm(App& app, const Context& ctx, const catalog::Tool& tool, const json::Value& input) {
  if (app.options().yes || !tool.Annotations.DestructiveHint) return Ok();
  if (!app.IsTerminal()) {
    return usageErrorf(Format("{} cannot be undone; pass --yes to run it without a terminal to confirm on", tool.Name));
  }
  std::string title(tool.Title.empty() ? tool.Name : tool.Title);
  std::string question = Format("{} on {}", title, app.host());
  if (!input.members.empty()) {
    std::vector<const json::Member*> members;
    for (const auto& m : input.members) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    std::vector<std::string> parts;
    for (const auto* m : members) parts.push_back(m->key.str() + "=" + json::Encode(m->value));
    question += " with " + Join(parts, " ");
  }
  question += ".\nThis cannot be undone. Continue? [y/N] ";
  // The answer comes through the same reader as setup's questions, so an
  // interrupt ends the question at once instead of at the next Enter.
  setup::prompt ask(ctx, *app.Stdin, *app.Stderr);
  auto line = ask.line(question);
  if (!line) {
    if (ctx.Done()) return line.error();
    return usageErrorf(Format("no answer on stdin; pass --yes to run {} without asking", tool.Name));
  }
  std::string answer = ToLower(*line);
  if (answer == "y" || answer == "yes") return Ok();
  return errCancelled;
}

Status invoke(App& app, const Context& ctx, const catalog::Tool& tool, const json::Value& input,
              const printHook& print, std::string check) {
  VESK_RETURN_IF_ERROR(confirm(app, ctx, tool, input));
  VESK_ASSIGN_OR_RETURN(sdk::Client * api, app.client());
  // The result is checked while it arrives, so that a large one is printed
  // soon after its last byte; by the forms that start from that check.
  // Before the arrival, so that it outlives the threads that may still
  // check it when the arrival ends.
  std::string body;
  // --jq reads the answer itself: nothing to check while it arrives.
  std::optional<render::Arrival> arrival;
  if (app.options().jqFilter) {
    arrival.emplace(SIZE_MAX);
  } else {
    arrival.emplace(app.options().form, listSpecOf(tool).has_value());
  }
  // The input is a mapping: its members go out in ascending order of name.
  auto answer = api->Call(ctx, tool.Name, json::EncodeSorted(input),
                          [&](std::string_view got) { arrival->Feed(got); });
  if (!answer) {
    if (check.empty()) check = checkCommand(app.catalog(), tool, {}, app.options());
    return markInterrupted(answer.error(), tool, std::move(check));
  }
  body = std::move(*answer);
  if (print) {
    VESK_ASSIGN_OR_RETURN(bool handled, print(body));
    if (handled) return Ok();
  }
  return app.printFor(&tool, body, &*arrival);
}

}  // namespace vesk::cli
