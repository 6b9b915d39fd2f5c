// The text of an errno number as Linux's strerror gives it ("No such file
// or directory"), on every system, so that failures read the same.
#pragma once
#include <string>

namespace vesk::os {

std::string ErrnoText(int code);

}  // namespace vesk::os
