#pragma once
// Tasks the end-to-end tests run in a child process of their own.

namespace vb::e2e {

// "cookie <data-dir> <store-id> <url> <script-body>": opens |url| in a web
// view on that data store, runs the script, prints its JSON result to
// standard output and exits 0 (1 on failure).
// "notify <data-dir>": shows a notification and prints "shown" or the error.
// "signals <TERM|INT|HUP|own>": a signal storm during a shutdown begun by
// that signal (or by the program itself); prints "quits=<n>", exits 0.
// "startup-failure <caught|none>": the dialog of a launch that cannot
// start, after a termination signal caught while it started or none;
// prints "returned" once the dialog is gone.
// "wayland-keys <data-dir>": on a Wayland display, a key's presses before
// and after its window gained the keyboard; prints "keys: <a> <b> <c>",
// each 1 when that press let the page act.
int run_child_task(int argc, char** argv);

}  // namespace vb::e2e
