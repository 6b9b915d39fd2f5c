// Helpers shared by the files of the API client.
#pragma once
#include <string>
#include <string_view>

#include "net/http.h"

namespace vesk::sdk {

// The first header of that name, compared ignoring ASCII case; empty if none.
std::string headerOf(const net::Response& answer, std::string_view name);

}  // namespace vesk::sdk
