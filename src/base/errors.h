// The error classes and shared error values that the whole program creates
// and that the top level classifies (by identity or by class, anywhere in
// the chain of causes).
#pragma once
#include <string>

#include "base/error.h"

namespace vesk {

inline const Error errCancelled = Error::New("cancelled");
inline const Error errNotSignedIn = Error::New("not signed in");
inline const Error errSignInExpired = Error::New("the sign-in expired or was disconnected");
// A context whose deadline passed; a time limit reads as this cause.
inline const Error errDeadlineExceeded = Error::New("context deadline exceeded");

// A wrong command line: exit code 2.
struct usageError {
  std::string message;
  std::string Text() const { return message; }
};
// A remote command's own exit code, passed through silently.
struct exitStatus {
  int code = 0;
  std::string Text() const { return "exit status " + std::to_string(code); }
};
// The platform reported an error during a terminal session.
struct remoteError {
  std::string message;
  std::string Text() const { return message; }
};
// git failed; its message is the text.
struct gitError {
  std::string message;
  std::string Text() const { return message; }
};

}  // namespace vesk
