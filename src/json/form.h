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
// Exactly one value with all white space between tokens removed.
Result<std::string> Compact(std::string_view body);

}  // namespace vesk::json
