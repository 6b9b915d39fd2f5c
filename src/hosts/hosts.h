// Platform addresses in their canonical form: the base of every request and
// the key of everything stored per platform (credentials, context, catalog
// cache), so every way of writing one address must give the same text.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::hosts {

// The platform's own address, used when neither --host nor VESK_HOST is given.
inline constexpr std::string_view kDefaultAddress = "https://vesk.cloud";

// "scheme://host[:port]" with the host in lower case; plain http only for
// loopback hosts. Every message quotes raw exactly as given.
Result<std::string> Normalize(std::string_view raw);

// Whether host ("name", "name:port", "[v6]:port" or a bare IPv6 address) is
// localhost or an address in a loopback range.
bool IsLoopback(std::string_view host);

}  // namespace vesk::hosts
