#pragma once
// Loopback stand-ins for the two exchange-rate sources: the latest-rates
// service ("/v6/latest/<BASE>") and the CDN copy of the currency-rate data
// package ("/v1/currencies/<base>.min.json" and ".json" below its root,
// here "/npm/currency-api@latest"). Nothing is published until a test says
// so: every other request answers 404.

#include <string>

#include <nlohmann/json.hpp>

#include "config/services.h"
#include "fakes/scripted_server.h"

namespace vb::testing {

class FakeFxSources {
 public:
  static constexpr const char* kCdnRoot = "/npm/currency-api@latest";

  // The services with both origins pointing here.
  config::ServiceConfig services(config::ServiceConfig base = {}) const {
    base.fx_rates_origin = primary.base_url();
    base.fx_cdn_root = cdn.base_url() + kCdnRoot;
    return base;
  }

  // The latest-rates answer for |base|: {"result", "base_code", "rates"}.
  void publish_primary(const std::string& base, const nlohmann::json& rates, const std::string& result = "success") {
    primary.set("GET", "/v6/latest/" + base,
                FakeCloudApi::Reply::json(200, {{"result", result}, {"base_code", base}, {"rates", rates}}));
  }
  // A data-package file ("<base>.min.json" or "<base>.json").
  void publish_cdn(const std::string& file, int status, const nlohmann::json& body) {
    cdn.set("GET", std::string(kCdnRoot) + "/v1/currencies/" + file, FakeCloudApi::Reply::json(status, body));
  }

  ScriptedServer primary;
  ScriptedServer cdn;
};

}  // namespace vb::testing
