#pragma once
// The tests' certificate for the benchmarks' loopback HTTPS servers, which
// stand in for the messaging origin as the program's services file names
// it (the certificate covers 127.0.0.1).

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "fakes/net_servers.h"

namespace vb::bench {

// The tests' certificate (it covers 127.0.0.1) written into a folder of
// its own, removed with the object.
struct CertificateDir {
  std::filesystem::path dir;
  vb::testing::CertificateFiles files;
  CertificateDir() {
    char tmpl[] = "/tmp/vb-bench-cert-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir = tmpl;
    if (auto written = vb::testing::write_certificate_files(vb::testing::make_test_certificate(), dir))
      files = std::move(*written);
  }
  ~CertificateDir() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  CertificateDir(const CertificateDir&) = delete;
  CertificateDir& operator=(const CertificateDir&) = delete;
};

}  // namespace vb::bench
