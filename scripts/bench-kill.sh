#!/usr/bin/env bash
# The kill test: installs, upgrades and uninstalls killed (SIGKILL, as a task
# manager ends them) at file operations of every step of each run rather
# than in the install's pauses, each followed by the next install and by the
# installed uninstaller. Prints how many left the product whole right after
# the kill, how many the next runs put right, and the steps the kills landed
# in. The power-cut test's program (tests/powercut) with nothing dropped.
#
#   scripts/bench-kill.sh [KILLS] [SEED]     (default 30, a random seed)
#   BENCH_BUILD_DIR=...                      (default build/host)
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/bench-powercut.sh" --kill "${1:-30}" ${2:+"$2"}
