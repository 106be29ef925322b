#!/usr/bin/env bash
# Runs one end-to-end test in a desktop session of its own
# (scripts/with-session.sh): its own Xvfb display, D-Bus session bus,
# keyring and notification daemon. The keyboard focus, synthetic input and
# idle time of its display and the program's keyring items are then this
# test's alone, so the tests that type, click, wait for an idle display or
# sign in run beside the others.
#   own_session.sh <command> [args...]
here=$(cd "$(dirname "$0")/../.." && pwd)
VB_IN_SESSION= exec "$here/scripts/with-session.sh" "$@"
