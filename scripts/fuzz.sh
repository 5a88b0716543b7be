#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given seconds each, all at once.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
targets=$(find "$build" -maxdepth 3 -type f -name '*_fuzz' -perm -u+x | sort)
if [ -z "$targets" ]; then
  echo "no fuzz targets"
  exit 0
fi
pids=()
names=()
for t in $targets; do
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=$(dirname "$0")/../fuzz-seeds/$name
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  "$t" -max_total_time="$seconds" -rss_limit_mb=1024 -print_final_stats=0 "${dirs[@]}" \
    >"$build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
passed=0
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz target ${names[$i]} failed:"
    tail -n 60 "$build/${names[$i]}.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
