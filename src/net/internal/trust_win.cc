// wincrypt.h defines names that OpenSSL's headers use (X509_NAME and
// others); OpenSSL's headers undefine them, so they come after it.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <initializer_list>

#include "net/internal/trust.h"

namespace vesk::net::internal {

int AddSystemCertificates(X509_STORE* store) {
  int added = 0;
  // ROOT holds the anchors; CA the intermediates that servers sometimes
  // leave out of their chains.
  for (const wchar_t* name : {L"ROOT", L"CA"}) {
    HCERTSTORE system = CertOpenSystemStoreW(0, name);
    if (system == nullptr) continue;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(system, c)) != nullptr) {
      if ((c->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
      const unsigned char* der = c->pbCertEncoded;
      X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
      if (x == nullptr) continue;
      // A certificate in both stores is added once; the second is refused.
      if (X509_STORE_add_cert(store, x) == 1) added++;
      X509_free(x);
    }
    CertCloseStore(system, 0);
  }
  ERR_clear_error();
  return added;
}

}  // namespace vesk::net::internal
