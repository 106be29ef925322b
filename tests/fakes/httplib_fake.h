#pragma once
// What the loopback fakes built on cpp-httplib share: starting a server on
// an ephemeral port of 127.0.0.1, recording a request and sending a reply.

#include <httplib.h>

#include <thread>

#include "fakes/fake_cloud_api.h"

namespace vb::testing::httplib_fake {

// Binds |server| to an ephemeral loopback port, serves on |thread| and waits
// until it runs (stop() only stops a server that runs already). The port.
int start(httplib::Server& server, std::thread& thread, const char* what);

// Stops |server| and joins |thread|.
void stop(httplib::Server& server, std::thread& thread);

// The request as the fakes record it.
FakeCloudApi::Call record(const httplib::Request& req);

// Waits for the reply's delay, then sends it (or, with drop_body, announces
// a body and closes the connection before any of it).
void send(const FakeCloudApi::Reply& reply, httplib::Response& res);

}  // namespace vb::testing::httplib_fake
