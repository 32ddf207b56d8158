#!/usr/bin/env bash
# private_locks.sh -- runs a test command with an instance-lock folder of
# its own ($XDG_RUNTIME_DIR, private, removed afterwards), so that the
# tests CTest runs at the same time never take each other's two instances.
# Usage: private_locks.sh command [arguments...]
set -u
XDG_RUNTIME_DIR=$(mktemp -d /tmp/quombax-test-locks-XXXXXX) || exit 1
export XDG_RUNTIME_DIR
"$@"
status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $status
