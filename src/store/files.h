// System-call errors as PathError values. Internal to store.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace vesk::store {

// The error of a failed call op on path, with errno code.
Error pathError(std::string op, std::string path, int code);

// The whole of a state file, or none when it does not exist. Only a
// regular file is read, and only up to limit bytes: a link to /dev/zero or
// a FIFO in its place must neither fill the memory nor hang the command.
Result<std::optional<std::string>> ReadStateFile(const std::string& path, size_t limit);

// The limit of the credentials and context files: far above what any
// number of sign-ins needs.
constexpr size_t kStateFileLimit = size_t(4) << 20;

}  // namespace vesk::store
