#!/bin/sh
# make bench-peers: the krx elements from the build tree next to the installed
# plugins-good effects, with a registry of its own.
set -e
build=${1:-build/hosts}
export GST_PLUGIN_PATH="$build/hosts/gst"
export GST_REGISTRY="$build/bench-registry.bin"
exec "$build/hosts/bench/krx_bench_peers" --dir "$build" --frames "${FRAMES:-60}" --rounds "${ROUNDS:-5}" \
    --size "${SIZE:-640x480}"
