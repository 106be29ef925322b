#pragma once
// What the cloud-session tests share.

#include "config/services.h"
#include "secrets/credential_store.h"

namespace vb::membership::testing {

// The credential-store entry of one of the session's secrets.
inline secrets::SecretKey secret_key(const char* name) { return {"vellumbrook.membership", name}; }

// Services whose built-in cloud origin is https://cloud.test.
inline config::ServiceConfig cloud_test_services() {
  config::ServiceConfig s;
  s.cloud_api_base = "https://cloud.test";
  return s;
}

}  // namespace vb::membership::testing
