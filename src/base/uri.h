// Parsing absolute URIs with Boost.URL, less a misreading of its host rule
// (Boost 1.81): a registered name that begins like an IPv4 address,
// "10.0.0.1.nip.io", parses as the address 10.0.0.1 followed by the path
// ".nip.io", so that a request would go to the address's digits. Every
// address vesk parses goes through here.
#pragma once
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>
#include <string_view>

namespace vesk {

// boost::urls::parse_uri, with such a host read as the name it is.
boost::system::result<boost::urls::url> ParseURI(std::string_view s);

}  // namespace vesk
