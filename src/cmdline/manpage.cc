// Roff for man(1) and lexgrog(1): only the plain man(7) macros (.TH .SH .PP
// .TP .RS/.RE .nf/.fi), which every formatter reads without a warning, and
// text escaped so that help texts can never be taken for requests.
#include "cmdline/manpage.h"

#include <algorithm>

#include "cmdline/parse.h"

namespace vesk::cmdline {
namespace {

// A text line for roff: backslashes and minus signs escaped (so options
// render and copy as typed), and a leading "." or "'" kept from starting
// a request.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A quoted macro argument; roff has no escape for '"' there, so it becomes '\(dq'.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : escape(s)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string expandTabs(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      out.append(8 - out.size() % 8, ' ');
    } else if (c != '\r') {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ')) out.pop_back();
  return out;
}

size_t indentOf(std::string_view line) { return line.find_first_not_of(' '); }

// Help-like text as roff. Lines are filled, a blank line starts a paragraph
// (with paragraph, ".PP" in a section, ".IP" inside a list item) and runs
// of indented lines are kept unfilled, their common indent taken off.
void writeText(std::string& out, std::string_view text, std::string_view paragraph) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(expandTabs(text.substr(start, end - start)));
    start = end + 1;
  }
  bool wrote = false;
  bool newParagraph = false;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].empty()) {
      newParagraph = wrote;
      i++;
      continue;
    }
    if (newParagraph) out += std::string(paragraph) + "\n";
    newParagraph = false;
    wrote = true;
    if (indentOf(lines[i]) == 0) {
      out += escape(lines[i]) + "\n";
      i++;
      continue;
    }
    size_t end = i;
    size_t common = std::string::npos;
    while (end < lines.size() && (lines[end].empty() || indentOf(lines[end]) > 0)) {
      if (!lines[end].empty()) common = std::min(common, indentOf(lines[end]));
      end++;
    }
    // Blank lines at the end of the run belong to what follows.
    while (lines[end - 1].empty()) end--;
    out += ".RS 4\n.nf\n";
    for (; i < end; i++) {
      out += lines[i].empty() ? "\\&\n" : escape(std::string_view(lines[i]).substr(common)) + "\n";
    }
    out += ".fi\n.RE\n";
  }
}

void writeItems(std::string& out, const std::vector<ManSection::Item>& items) {
  for (const ManSection::Item& item : items) {
    out += ".TP\n\\fB" + escape(item.tag) + "\\fR\n";
    writeText(out, item.text, ".IP");
  }
}

void writeSection(std::string& out, const ManSection& s) {
  out += ".SH " + quoted(s.title) + "\n";
  writeText(out, s.text, ".PP");
  if (!s.text.empty() && !s.items.empty()) out += ".PP\n";
  writeItems(out, s.items);
}

void writeFlags(std::string& out, std::string_view title, std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string body;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    internal::FlagHelp help = internal::DescribeFlag(*f);
    // "-o, --output string": each name bold, the argument in italics.
    std::string tag;
    if (f->shorthand != 0) tag += "\\fB" + escape(std::string("-") + f->shorthand) + "\\fR, ";
    tag += "\\fB" + escape("--" + f->name) + "\\fR";
    if (!help.arg.empty()) tag += " \\fI" + escape(help.arg) + "\\fR";
    tag += escape(help.optional);
    body += ".TP\n" + tag + "\n";
    writeText(body, help.usage, ".IP");
  }
  if (!body.empty()) out += ".SH " + quoted(title) + "\n" + body;
}

bool paged(const Command& c) { return c.Parent() == nullptr || c.IsAvailable(); }

std::string pageReference(const Command& c, std::string_view section) {
  return ".BR " + escape(ManPageName(c)) + " (" + std::string(section) + ")";
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

std::string ManPageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPageText(Command& cmd, const ManOptions& options) {
  cmd.Prepare();
  cmd.InitDefaultFlags();
  const std::string name = ManPageName(cmd);
  std::vector<ManSection> extra;
  if (options.sections) extra = options.sections(cmd);

  std::string out = ".TH " + quoted(upper(name)) + " " + quoted(options.section) + " " + quoted(options.date) + " " +
                    quoted(options.source) + " " + quoted(options.manual) + "\n";
  // Left-aligned and unhyphenated: options, paths and addresses stay whole,
  // as they must be typed.
  out += ".ad l\n.nh\n";
  // What man(1) and lexgrog(1) read for whatis: "name \- summary" on one line.
  std::string summary = cmd.shortHelp;
  std::replace(summary.begin(), summary.end(), '\n', ' ');
  if (summary.empty()) summary = "the " + cmd.CommandPath() + " command";
  out += ".SH NAME\n" + escape(name) + " \\- " + escape(summary) + "\n";

  out += ".SH SYNOPSIS\n";
  const std::string path = cmd.CommandPath();
  const bool subs = cmd.HasAvailableSubCommands();
  bool first = true;
  auto synopsis = [&](std::string_view rest) {
    if (!first) out += ".br\n";
    first = false;
    out += "\\fB" + escape(path) + "\\fR" + escape(rest) + "\n";
  };
  if (cmd.Runnable()) {
    const std::string use = cmd.UseLine();
    synopsis(std::string_view(use).substr(std::min(use.size(), path.size())));
  }
  if (subs) synopsis(" [command]");
  if (first) synopsis("");

  const std::string& description = cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp;
  if (!description.empty()) {
    out += ".SH DESCRIPTION\n";
    writeText(out, description, ".PP");
  }

  std::vector<const Command*> children;
  for (Command* c : cmd.Commands()) {
    // A command may declare its subcommands when prepared.
    c->Prepare();
    if (paged(*c)) children.push_back(c);
  }
  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (const Command* c : children) {
      out += ".TP\n\\fB" + escape(c->Name()) + "\\fR\n";
      if (!c->shortHelp.empty()) out += escape(c->shortHelp) + "\n.br\n";
      out += "See\n" + pageReference(*c, options.section) + ".\n";
    }
  }
  for (const ManSection& s : extra) {
    if (s.place == ManSection::Place::kBeforeOptions) writeSection(out, s);
  }

  writeFlags(out, "OPTIONS", internal::LocalFlags(cmd));
  writeFlags(out, "GLOBAL OPTIONS", internal::InheritedFlags(cmd));

  for (const ManSection& s : extra) {
    if (s.place == ManSection::Place::kAfterOptions) writeSection(out, s);
  }
  if (!cmd.example.empty()) {
    out += ".SH EXAMPLES\n";
    writeText(out, cmd.example, ".PP");
  }

  std::vector<std::string> related;
  if (cmd.Parent() != nullptr) related.push_back(pageReference(*cmd.Parent(), options.section));
  for (const Command* c : children) related.push_back(pageReference(*c, options.section));
  if (!related.empty()) {
    out += ".SH \"SEE ALSO\"\n";
    for (size_t i = 0; i < related.size(); i++) out += related[i] + (i + 1 < related.size() ? ",\n" : "\n");
  }
  return out;
}

std::vector<ManPage> ManPages(Command& root, const ManOptions& options) {
  std::vector<ManPage> pages;
  std::function<void(Command&)> walk = [&](Command& c) {
    c.Prepare();
    pages.push_back(ManPage{ManPageName(c), ManPageText(c, options)});
    for (Command* child : c.Commands()) {
      child->Prepare();
      if (paged(*child)) walk(*child);
    }
  };
  walk(root);
  return pages;
}

}  // namespace vesk::cmdline
