// Private to json/: re-indenting and compacting raw JSON text without
// building a Value. Names, strings and numbers are copied unchanged.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::json {

// Exactly one value (white space around it allowed), indented with indent
// per level as a Go encoder indents, no trailing newline.
Result<std::string> Indent(std::string_view body, std::string_view indent);
// The JSON form (Indent with two spaces, and a newline) of a body that
// Parse accepts, by the re-indenter that large answers take, which trusts
// the text instead of checking it: the tests hold it to the checking one.
std::string IndentChecked(std::string_view body);
// Exactly one value with all white space between tokens removed.
Result<std::string> Compact(std::string_view body);

}  // namespace vesk::json
