#!/usr/bin/env bash
# Builds the native pointlink and simulators, in a tree of their own, for the
# target build's tests that hold the target's pointlink against native peers.
# Usage: native_peers.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
# A target build's environment must not lead the native build to its ACE.
unset PKG_CONFIG_LIBDIR PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
cmake -S "$source" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pointlink modem-sim antenna-sim >/dev/null
ls "$build"/bin/pointlink "$build"/bin/modem-sim "$build"/bin/antenna-sim
