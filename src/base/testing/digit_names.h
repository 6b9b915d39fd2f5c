// Registered names that begin like an IPv4 address, as development hosts
// (nip.io, sslip.io) give them: every parser of addresses is tested with
// these, which must reach the name and never the digits.
#pragma once
#include <string_view>

namespace vesk::testnames {

inline constexpr std::string_view kDigitNames[] = {
    "10.0.0.1.nip.io",
    "127.0.0.1.example.com",
    "192-168-1-1.sslip.io",
    "1.2.3.4.sslip.io",
    "8.8.8.8x",
};

}  // namespace vesk::testnames
