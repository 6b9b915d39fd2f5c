#include "os/stdio.h"

#include <fcntl.h>
#include <io.h>

#include "os/wide_win.h"

namespace vesk::os {

namespace {

bool usable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(ERROR_SUCCESS);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS;
}

}  // namespace

// A program started without standard handles (from a service, or with
// them closed) has none; the C runtime's descriptors 0 to 2 are then free
// too, and the next file it opens would take one of them.
void OpenClosedStandardStreams() {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const DWORD access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
    if (!usable(GetStdHandle(which[fd]))) {
      HANDLE nul = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (nul != INVALID_HANDLE_VALUE) SetStdHandle(which[fd], nul);
    }
    if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
      int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
      if (opened >= 0 && opened != fd) {
        (void)_dup2(opened, fd);
        _close(opened);
      }
    }
  }
}

}  // namespace vesk::os
