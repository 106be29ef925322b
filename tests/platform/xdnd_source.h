#pragma once
// A drag source speaking the XDND protocol on an X connection of its own, to
// drop files on a window of the program the way a file manager does.

#include <string>

namespace vb::e2e {

// Drags |uri_list| (text/uri-list, CRLF-separated URIs) from outside the
// program onto the point (x, y) of the top-level window titled |title| and
// drops it. Blocks until the target finished the drop or 10 s passed; run it
// off the main thread while the main loop runs. Answers "finished",
// "finished-refused" or what went wrong.
std::string xdnd_drop(const std::string& title, int x, int y, const std::string& uri_list);

}  // namespace vb::e2e
