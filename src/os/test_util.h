// Helpers for the tests of the os layer and of the modules above it.
#pragma once
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#include "os/wide_win.h"
#endif

namespace vesk::os::test {

// A new directory under the system's temporary directory whose name
// starts with prefix; the caller removes it.
inline std::string MakeScratchDir(const std::string& prefix) {
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p.string();
  }
}

#ifdef _WIN32
// Whether path's DACL lets only the current user in (and SYSTEM, which is
// the system itself): the Windows form of mode 0600 or 0700. Wine keeps no
// ACLs and reports one made from the Unix mode, which for an owner-only
// file has the same two entries.
inline bool OwnerOnly(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD size = 0;
  GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string sd(size, '\0');
  if (size == 0 || !GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, sd.data(), size, &size)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  ACL* acl = nullptr;
  if (!GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted) || !present || acl == nullptr) return false;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  char user[256];
  DWORD n = sizeof user;
  const bool got = GetTokenInformation(token, TokenUser, user, n, &n);
  CloseHandle(token);
  if (!got) return false;
  PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  char systemSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize)) return false;
  bool mine = false;
  for (DWORD i = 0; i < acl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) return false;
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials narrow, never widen
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (EqualSid(sid, me)) {
      mine = true;
    } else if (!EqualSid(sid, systemSid)) {
      return false;
    }
  }
  return mine;
}
#endif

// The permission bits of path as the tests compare them. Windows has none:
// there an owner-only DACL reads as 0600 (0700 for a directory), and the
// ACL inherited from the directory as 0644 (0755).
inline unsigned Mode(const std::string& path) {
  std::error_code ec;
#ifdef _WIN32
  // Through UTF-16: a narrow path is read in the ANSI code page there.
  const bool dir = std::filesystem::is_directory(std::filesystem::path(Widen(path)), ec);
  if (OwnerOnly(path)) return dir ? 0700u : 0600u;
  return dir ? 0755u : 0644u;
#else
  return static_cast<unsigned>(std::filesystem::status(path, ec).permissions()) & 07777;
#endif
}

}  // namespace vesk::os::test
