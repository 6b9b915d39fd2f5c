// The sandbox's https listener (see tls.cc).
#pragma once
#include <memory>
#include <string>

#include "base/result.h"

namespace vesk::sandbox {

class TlsFront {
 public:
  ~TlsFront();
  int Port() const;
  void Stop();

  struct Impl;

 private:
  friend Result<std::unique_ptr<TlsFront>> StartTlsFront(const std::string&, const std::string&, int, int, int);
  explicit TlsFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Listens on 127.0.0.1:port (0: any free port) with the PEM certificate
// chain and key, relaying every connection to 127.0.0.1:plainPort.
Result<std::unique_ptr<TlsFront>> StartTlsFront(const std::string& certFile, const std::string& keyFile, int port,
                                               int plainPort, int threads);

}  // namespace vesk::sandbox
