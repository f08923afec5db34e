#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded number of inputs.
#     sh fuzz/run.sh BUILD_DIR RUNS [extra libFuzzer options]
# Each target <name>_fuzz starts from its seed corpus fuzz/corpus/<name>/ and keeps what
# it finds in BUILD_DIR/corpus/<target>/; the first failing target stops the run
# and leaves its crashing input in BUILD_DIR.
set -e
build=$1
runs=$2
shift 2
here=$(dirname "$0")
for target in $(cat "$build/targets.txt"); do
    found="$build/corpus/$target"
    seeds="$here/corpus/${target%_fuzz}"
    mkdir -p "$found" "$seeds"
    "$build/$target" -runs="$runs" -print_final_stats=1 -artifact_prefix="$build/" "$@" "$found" "$seeds" \
        >"$build/$target.log" 2>&1 || { cat "$build/$target.log"; echo "fuzz: $target failed"; exit 1; }
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz: $target: $execs inputs, corpus $(ls "$found" | wc -l) entries (seeds $(ls "$seeds" | wc -l))"
done
