// The options every command takes and the properties they stand for, each
// declared once: the root command defines its flags from these tables, the
// scan of the raw command line (before any command exists) skips their
// values by them, and the generated commands fill the context properties
// from them.
#pragma once
#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

#include "render/render.h"

namespace vesk::cli {

// The values of the global options for one command tree: each build of
// the tree gets a fresh set, which its flags write into.
struct runOptions {
  std::string output;  // -o as given
  bool json = false;
  bool quiet = false;
  bool yes = false;
  std::string org;
  std::string app;
  std::string jq;  // --jq as given
  // How results are printed: decided from the above by render::DecideForm
  // in the root's pre-run, before any action runs.
  render::Form form = render::Form::Table;
  // A machine form moves human text to standard error.
  bool machineOutput() const { return render::RowOf(form).machine; }
  // Set by the root's pre-run when --jq was given: prints a JSON result
  // through the compiled expression, in place of the JSON form.
  std::function<Status(std::string_view body, std::ostream& out)> jqFilter;
};

struct globalOption {
  std::string_view name;
  char shorthand;  // 0 for none
  std::string_view help;  // for -o, the start of it: see helpOf
  // Where the value goes; exactly one is set, except for --host, whose value
  // was taken by the scan of the raw command line and is not used again.
  std::string runOptions::*text;
  bool runOptions::*flag;
  bool takesValue() const { return flag == nullptr; }
};

// In the order the help lists them.
inline constexpr std::array<globalOption, 8> kGlobalOptions = {{
    {"host", 0, "the Vesk platform to talk to (or VESK_HOST)", nullptr, nullptr},
    {"output", 'o', "how to print results: ", &runOptions::output, nullptr},
    {"json", 0, "print the raw JSON result, the same as -o json", nullptr, &runOptions::json},
    {"quiet", 'q', "print only the slug, id or name of each result, the same as -o name", nullptr, &runOptions::quiet},
    {"jq", 0,
     "print each output of a jq expression over the JSON result, as jq -r does; implies -o json, and takes no "
     "other -o nor -q (its language: vesk help environment)",
     &runOptions::jq, nullptr},
    {"org", 0, "the organization to work in (or VESK_ORG, or vesk orgs use)", &runOptions::org, nullptr},
    {"app", 0, "the app to work on, by name or id (or VESK_APP, or vesk apps use)", &runOptions::app, nullptr},
    {"yes", 'y', "do not ask before changes that cannot be undone", nullptr, &runOptions::yes},
}};

// The help of an option; that of -o ends with the forms of render::Forms.
std::string helpOf(const globalOption& o);

// The generated commands' own option whose value is the next word.
inline constexpr globalOption kInputOption = {
    "input", 'i', "the tool's input as a JSON object, @file or - for stdin; flags override its fields", nullptr,
    nullptr};

// Whether an argument is an option (long or short form) that takes the next
// argument as its value: the global ones and --input.
bool takesNextArgument(std::string_view arg);

// An input property that the current context supplies: where its value
// comes from, in order, and how a missing one is asked for.
struct contextProperty {
  std::string_view property;             // in the tool's input
  std::string runOptions::*option;       // the global option that gives it
  std::string_view env;                  // the variable that gives it
  std::string_view missing;              // in "missing required flags: ..."
};
inline constexpr std::array<contextProperty, 2> kContextProperties = {{
    {"org", &runOptions::org, "VESK_ORG", "--org (or vesk orgs use <slug>)"},
    {"app_id", &runOptions::app, "VESK_APP", "--app (or vesk apps use <app>)"},
}};
// The entry of a context property; null for any other property.
const contextProperty* contextPropertyOf(std::string_view property);

// A required property that gets a default when the user gives none: the
// only item of its list tool, else the item named `preferred`.
struct defaultedProperty {
  std::string_view property;
  std::string_view preferred;  // empty: only a single item is taken
};
inline constexpr std::array<defaultedProperty, 2> kDefaultedProperties = {{
    {"track_id", "main"},
    {"service_id", ""},
}};
const defaultedProperty* defaultedPropertyOf(std::string_view property);

}  // namespace vesk::cli
