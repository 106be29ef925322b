#include "page_server.h"

#include <httplib.h>

#include <chrono>

namespace vb::e2e {

PageServer::PageServer(std::string host, const testing::CertificateFiles* tls)
    : host_(std::move(host)), tls_(tls != nullptr) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) return;
  // No idle keep-alive connections: stopping the server would wait them out.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PageServer::~PageServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void PageServer::add(const std::string& path, std::string html) {
  Page page;
  page.body = std::move(html);
  add(path, std::move(page));
}

void PageServer::add(const std::string& path, Page page) {
  server_->Get(path, [this, page](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(SeenRequest{req.path, req.get_header_value("Cookie"), req.get_header_value("Via"),
                                  req.get_header_value("User-Agent")});
    }
    for (const auto& [k, v] : page.headers) res.set_header(k, v);
    res.set_content(page.body, page.content_type);
  });
}

std::string PageServer::origin() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

std::vector<SeenRequest> PageServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<SeenRequest> PageServer::requests_for(const std::string& path) const {
  std::vector<SeenRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace vb::e2e
