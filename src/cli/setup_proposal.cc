// The proposal as a person sees it, and the one question that accepts it,
// switches the way to deploy, renames the app or edits it.
#include <charconv>
#include <cmath>
#include <ostream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/names.h"
#include "cli/setup.h"
#include "json/decode.h"
#include "render/columns.h"
#include "setup/git.h"

namespace vesk::cli {

namespace {

// The directory part of a "/"-separated path, cleaned: "." for a bare name.
std::string dirOf(std::string_view path) {
  // The result is compared with a service's context path in buildOf, so differently written forms
  // of one directory have to come out equal: "./api//Dockerfile" and "api/Dockerfile" both give
  // "api".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  // Cleaning as a path: repeated and trailing "/" and "./" parts go.
  std::vector<std::string> parts;
  bool rooted = !dir.empty() && dir.front() == '/';
  for (const auto& p : Split(dir, "/")) {
    if (p.empty() || p == ".") continue;
    // A ".." takes back the part before it, so "a/../b" becomes "b". One with nothing left to take
    // back is kept in a relative path and dropped in a rooted one.
    if (p == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (p == ".." && rooted) {
      continue;
    } else {
      parts.push_back(p);
    }
  }
  std::string out = (rooted ? "/" : "") + Join(parts, "/");
  return out.empty() ? "." : out;
}

std::string shortCommit(const std::optional<std::string>& sha) {
  // A missing and an empty commit both show as "-". A text shorter than seven characters is
  // returned whole, as substr stops at the end.
  if (!sha || sha->empty()) return "-";
  return sha->substr(0, 7);
}

std::string textOf(const json::Value* v) { return v != nullptr && v->IsString() ? v->text.str() : ""; }

}  // namespace

// Gives the BUILD cell of the table in show. A kind not handled here prints as itself, so a new
// kind from the platform still shows something.
std::string buildOf(const plannedService& s) {
  if (s.Kind == "helm") return "chart in " + s.ContextPath;
  if (s.Kind == "image") return s.Image && !s.Image->empty() ? *s.Image : "-";
  if (s.Kind == "railpack") return s.ContextPath == "." ? "Railpack" : "Railpack in " + s.ContextPath;
  if (s.Kind == "manifests") return s.ContextPath;
  if (s.Kind == "dockerfile") {
    std::string d = s.DockerfilePath && !s.DockerfilePath->empty() ? *s.DockerfilePath : "-";
    // The context is shown only where it differs from the Dockerfile's own directory.
    // "api/Dockerfile" with context "api" prints the path alone; with context "." it prints
    // "api/Dockerfile (context .)". A missing path becomes "-", whose directory counts as ".".
    if (s.ContextPath == dirOf(d)) return d;
    return Format("{} (context {})", d, s.ContextPath);
  }
  return s.Kind;
}

// Reads a port as the input holds it. A null pointer, a string such as "8080" and a number out of
// range all give no value, which edit shows as "none".
std::optional<int64_t> intOf(const json::Value* v) {
  if (v == nullptr || v->kind != json::Kind::Number) return std::nullopt;
  std::string_view t = v->text;
  // Whole numbers are tried first because a double cannot hold each integer above 2^53 exactly.
  if (auto n = json::WholeNumber(t)) return *n;
  // A number with a fraction or an exponent, as a decoder into floating
  // point gives it: truncated toward zero.
  double d = 0;
  auto [dend, dec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // A literal too large for a double, such as 1e400, makes from_chars report an error and ends
  // here, as does text left over after the number.
  if (dec != std::errc() || dend != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
  // Casting a double that int64_t cannot hold is undefined behaviour. The bound lies a little
  // below 2^63, about 9.22e18, so what passes can be cast.
  if (d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
  return int64_t(std::trunc(d));
}

std::string setupRun::inputName() const { return textOf(input.Field("name")); }

// The pointers lead into input itself, so edit changes the request by writing through them. They
// become invalid once input is replaced, as use() does, or its list is changed.
std::vector<json::Value*> setupRun::inputServices() {
  std::vector<json::Value*> out;
  json::Value* list = input.Field("services");
  if (list == nullptr || !list->IsArray()) return out;
  for (auto& s : list->items) {
    if (s.IsObject()) out.push_back(&s);
  }
  return out;
}

// Needs planApp to have run and an option to be chosen: without problems, plan and option are
// dereferenced unchecked. With problems only those are printed, since there is no plan to show.
void setupRun::show() {
  std::string text = "\n";
  if (!problems.empty()) {
    text += "It cannot be created as it is:\n";
    for (const auto& fe : problems) text += Format("  {}\n", describeProblem(input, fe));
    write(text);
    return;
  }
  const appPlan& p = *plan;
  text += Format("Name          {}\n", p.Name);
  std::string deploy = option->Label;
  if (option->Recommended) deploy += " (recommended)";
  std::vector<std::string> others;
  for (const auto& o : scan.Options) {
    if (o.ID != option->ID) others.push_back(o.Label);
  }
  if (!others.empty()) {
    deploy += Format("; {}: {}", setup::plural(int64_t(others.size()), "other way", "other ways"), Join(others, ", "));
  }
  text += Format("Deploy        {}\n", deploy);
  if (p.Branch) text += Format("Branch        {} at {}, deployed on every push\n", *p.Branch, shortCommit(p.CommitSha));
  // A URL wins. A hostname is shown only together with the reason that came with it, and with
  // neither the line is left out.
  if (p.PrimaryURL) {
    text += Format("Address       {}\n", *p.PrimaryURL);
  } else if (p.PrimaryHostname && p.PrimaryReason) {
    text += Format("Address       {}: {}\n", *p.PrimaryHostname, *p.PrimaryReason);
  }
  text += "\n";
  // Cells are separated by tabs and lined up by render::Columns, so a row needs the same six cells
  // as this header; absent values are written as "-" to keep the count.
  std::string table = "SERVICE\tBUILD\tPORT\tREACHABILITY\tSIZE\tADDRESS\n";
  for (const auto& s : p.Services) {
    table += Format("{}\t{}\t{}\t{}\t{}\t{}\n", s.Name, buildOf(s), s.Port ? std::to_string(*s.Port) : "-",
                    s.Reachability, s.Size && !s.Size->empty() ? *s.Size : "-",
                    s.Hostname ? "https://" + *s.Hostname : "-");
  }
  text += render::Columns(table);
  // Only the text of a warning is printed; its key is left out.
  for (const auto& [key, warning] : p.Warnings) text += Format("! {}\n", warning);
  write(text);
}

// True means the input is accepted. False means the input was changed, so the plan and problems no
// longer describe it and planApp has to run again before the next question. A "no" comes back as
// the error errCancelled.
Result<bool> setupRun::adjust() {
  bool creatable = problems.empty();
  bool several = scan.Options.size() >= 2;
  std::string kind = textOf(input.Field("kind"));
  // These two kinds hold one reachability for the whole app in the input itself, so they can be
  // edited even without a list of services.
  bool whole = kind == "helm" || kind == "manifests";
  bool editable = whole || !inputServices().empty();
  std::vector<std::string> items;
  if (creatable) items.emplace_back("[Y]es");
  if (several) items.emplace_back("[o]ther way to deploy");
  items.emplace_back("[r]ename");
  if (whole) {
    items.emplace_back("[e]dit reachability");
  } else if (editable) {
    items.emplace_back("[e]dit a service");
  }
  items.emplace_back("[n]o");
  std::string question = creatable ? Format("Create {}? ", inputName()) : std::string("Change it: ");
  question += Join(items, ", ") + ": ";
  write("\n");
  // An answer that is not on offer simply asks again, such as "yes" while there are problems, or
  // "o" with a single option.
  for (;;) {
    VESK_ASSIGN_OR_RETURN(std::string answer, ask->line(question));
    std::string lower = ToLower(answer);
    // Plain Enter counts as yes, which is why that choice is written with a capital.
    if (lower.empty() || lower == "y" || lower == "yes") {
      if (creatable) return true;
    } else if (lower == "n" || lower == "no") {
      return errCancelled;
    } else if (lower == "e") {
      if (editable) {
        VESK_RETURN_IF_ERROR(edit());
        return false;
      }
    } else if (lower == "o") {
      if (several) {
        VESK_RETURN_IF_ERROR(otherOption());
        return false;
      }
    } else if (lower == "r") {
      VESK_ASSIGN_OR_RETURN(std::string name, ask->ask("Name", inputName()));
      input.Set("name", json::Value::String(name));
      return false;
    }
  }
}

Status setupRun::otherOption() {
  std::string lines;
  size_t def = 0;
  std::vector<std::string> ids;
  for (size_t i = 0; i < scan.Options.size(); i++) {
    const scanOption& o = scan.Options[i];
    std::string label = o.Label;
    if (o.Recommended) label += " (recommended)";
    lines += Format("  {}\t{}\t{}\n", i + 1, label, o.Description);
    ids.push_back(o.ID);
    // The option in use becomes the default of the question, not the recommended one.
    if (option != nullptr && o.ID == option->ID) def = i;
  }
  write(render::Columns(lines));
  // ids was filled in the order of scan.Options, so the picked position is valid for both lists.
  VESK_ASSIGN_OR_RETURN(size_t picked, ask->pick("Way to deploy", ids, def));
  // inputName() is evaluated before use() replaces input, so a name the person chose survives the
  // switch. Edits to services do not.
  return use(scan.Options[picked], inputName());
}

// The allowed values come from the enum in the catalog's schema for create_app. If the catalog,
// the tool or a step of the path is absent, the list is empty and not an error.
std::vector<std::string> setupRun::choices(std::string_view property) const {
  std::vector<std::string> out;
  if (!a.catalog()) return out;
  const catalog::Tool* tool = a.catalog()->Tool("create_app");
  if (tool == nullptr) return out;
  const json::Value* p = tool->InputSchema().Path("properties.services.items.properties");
  if (p == nullptr) return out;
  p = p->Field(property);
  const json::Value* values = p != nullptr ? p->Field("enum") : nullptr;
  if (values == nullptr || !values->IsArray()) return out;
  for (const auto& v : values->items) {
    if (v.IsString()) out.push_back(v.text.str());
  }
  return out;
}

// Each answer is written into input as soon as it is given, so an error at a later question leaves
// the earlier answers in place. For kinds with services it needs at least one, which adjust checks
// before offering it.
Status setupRun::edit() {
  std::vector<std::string> reach = choices("reachability");
  std::string kind = textOf(input.Field("kind"));
  if (kind == "helm" || kind == "manifests") {
    std::string current = textOf(input.Field("reachability"));
    // When the input names no reachability, the default comes from the first planned service.
    // After a refused plan there is none, and the default stays empty.
    if (current.empty() && plan && !plan->Services.empty()) current = plan->Services.front().Reachability;
    VESK_ASSIGN_OR_RETURN(std::string value, ask->choose("Reachability", reach, current));
    input.Set("reachability", json::Value::String(value));
    return Ok();
  }
  std::vector<json::Value*> services = inputServices();
  // With a single service nothing is asked and the index stays 0.
  size_t index = 0;
  if (services.size() >= 2) {
    std::string lines;
    std::vector<std::string> names;
    for (size_t i = 0; i < services.size(); i++) {
      names.push_back(textOf(services[i]->Field("name")));
      lines += Format("  {}  {}\n", i + 1, names.back());
    }
    write(lines);
    VESK_ASSIGN_OR_RETURN(index, ask->pick("Service", names, 0));
  }
  json::Value& service = *services[index];
  // The planned service is found by position and only supplies defaults. It is null when planApp
  // found problems or planned fewer services.
  const plannedService* planned = plan && plan->Services.size() > index ? &plan->Services[index] : nullptr;

  VESK_ASSIGN_OR_RETURN(std::string name, ask->ask("Name", textOf(service.Field("name"))));
  service.Set("name", json::Value::String(name));

  std::optional<int64_t> before = intOf(service.Field("port"));
  std::string portDefault = before ? std::to_string(*before) : "none";
  std::optional<int64_t> after;
  for (;;) {
    VESK_ASSIGN_OR_RETURN(std::string answer, ask->ask("Port, or none", portDefault));
    if (EqualFold(answer, "none") || answer == "-") {
      after.reset();
      // An explicit null replaces the old port, so the member stays in the request without a
      // number.
      service.Set("port", json::Value::Null());
      break;
    }
    std::string_view digits = answer;
    // std::from_chars accepts no leading plus sign, so one is taken off: "+80" is read as 80.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole answer has to be a number in range: "80a", "0" and "65536" are all asked again.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 65535) {
      after = n;
      service.Set("port", json::Value::Number(std::to_string(n)));
      break;
    }
    write("Answer a port from 1 to 65535, or none.\n");
  }

  std::string reachDefault = textOf(service.Field("reachability"));
  if (reachDefault.empty() && planned != nullptr) reachDefault = planned->Reachability;
  // The suggested reachability follows a change of the port. Going from none to 8080 turns a
  // default of "internal" into "public", and removing a port suggests "internal". An unchanged
  // port keeps the default, and the person still decides.
  if (after && !before && reachDefault == "internal") reachDefault = "public";
  if (!after && before) reachDefault = "internal";
  VESK_ASSIGN_OR_RETURN(std::string reachability, ask->choose("Reachability", reach, reachDefault));
  service.Set("reachability", json::Value::String(reachability));

  std::string sizeDefault = textOf(service.Field("size"));
  if (sizeDefault.empty() && planned != nullptr && planned->Size) sizeDefault = *planned->Size;
  VESK_ASSIGN_OR_RETURN(std::string size, ask->choose("Size", choices("size"), sizeDefault));
  service.Set("size", json::Value::String(size));
  return Ok();
}

}  // namespace vesk::cli
