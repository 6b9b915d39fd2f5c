// The operating system's own trusted certificates, where it keeps them
// outside files (Windows).
#pragma once

#include <openssl/x509.h>

namespace vesk::net::internal {

// Adds the certificates of the system's root and intermediate stores to
// store; returns how many were added. Intermediates only help to build
// chains: a chain is still trusted only when it ends at a root.
int AddSystemCertificates(X509_STORE* store);

}  // namespace vesk::net::internal
