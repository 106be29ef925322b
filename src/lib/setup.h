#pragma once
// The setup step: runs once on the main thread when the event loop is ready.

#include "core/result.h"

namespace vb {
class App;

// Turns the stored files into the running state and opens the first window.
// An error ends the process ("Failed to setup app: …").
Status setup_app(App& app);

}  // namespace vb
