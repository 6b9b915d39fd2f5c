// The error of the stand-ins that let the Windows build link before the
// real Windows forms of src/os land. Goes away with the last stand-in.
#pragma once

#include "base/error.h"

namespace vesk::os {
inline const Error errUnsupported = Error::New("not supported on Windows yet");
}  // namespace vesk::os
