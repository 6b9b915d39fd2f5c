/*
 * Finds answer headers by name and words the size-limit error.
 */
#include "net/http.h"

#include "base/format.h"
#include "base/strings.h"

namespace vesk::net {

std::string Response::Get(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.name.size() == name.size() && ToLowerASCII(h.name) == ToLowerASCII(name)) return h.value;
  }
  return "";
}

std::string bodyTooLargeError::Text() const {
  constexpr size_t kKiB = 1024, kMiB = kKiB * 1024;
  // Uses a larger unit only when the limit divides evenly: 2048 gives "2 KiB", but 1536 stays
  // "1536 bytes".
  if (limit >= kMiB && limit % kMiB == 0) return Format("the answer is larger than {} MiB", limit / kMiB);
  if (limit >= kKiB && limit % kKiB == 0) return Format("the answer is larger than {} KiB", limit / kKiB);
  return Format("the answer is larger than {} bytes", limit);
}

}  // namespace vesk::net
