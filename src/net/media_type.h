// The parameters of HTTP's media-type headers: Content-Type and
// Content-Disposition as mail and browsers read them, and the file name a
// download may take from its answer.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::net {

// A media type or disposition with its parameters: names in lower case,
// quoted values unescaped, the extended form name*=charset'lang'%XX
// decoded (UTF-8 and US-ASCII) and taking the place of the plain one.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
Result<MediaType> ParseMediaType(std::string_view value);

// The file name of a Content-Disposition value, reduced to its last
// element; empty when there is none, when it is "." or "..", when it
// names a hidden file (it would replace a dot file of the working
// directory) or holds control characters.
std::string AttachmentName(std::string_view contentDisposition);

}  // namespace vesk::net
