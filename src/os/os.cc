#include "os/os.h"

#include "base/format.h"
#include "os/internal/os.h"

namespace vesk::os {

Status Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error::New("no program to start");
  if (Status st = internal::StartDetached(argv); !st) {
    return Error::Wrap(Format("starting {}: {}", argv[0], st.error()), st.error());
  }
  return Ok();
}

}  // namespace vesk::os
