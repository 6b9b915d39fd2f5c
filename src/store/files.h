// System-call errors as PathError values. Internal to store.
#pragma once
#include <string>

#include "base/error.h"

namespace vesk::store {

// The error of a failed call op on path, with errno code.
Error pathError(std::string op, std::string path, int code);

}  // namespace vesk::store
