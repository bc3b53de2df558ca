#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for a short while on its
# seed corpus. A crash leaves its input in build-fuzz/artifacts/ and fails the script;
# each such input belongs in tests/fuzz/corpus/<target>/ once the fault is mended.
#   usage: tests/fuzz/run.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:-10}
jobs=${QV_JOBS:-$(nproc)}
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DQV_FUZZ=ON \
  -DQV_WERROR="${QV_WERROR:-OFF}"
cmake --build build-fuzz -j"$jobs"

work=$root/build-fuzz/run
rm -rf "$work"
mkdir -p "$work" "$root/build-fuzz/artifacts"
export TMPDIR=$work  # the targets' private directories
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

targets=(config ground band upper cache observations linelist observed hitran states spectrum)
failed=()
for target in "${targets[@]}"; do
  max_len=4096
  [ "$target" = cache ] && max_len=404100  # a whole cache is 404004 bytes
  mkdir -p "$work/corpus-$target"
  # New inputs go to the first corpus directory, never into the committed seeds.
  if "$root/build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -max_len="$max_len" -print_final_stats=1 \
      -artifact_prefix="$root/build-fuzz/artifacts/$target-" \
      "$work/corpus-$target" "$root/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -E '^Done [0-9]+ runs' "$work/$target.log" || echo done)," \
         "corpus $(ls "$work/corpus-$target" | wc -l) new inputs"
  else
    echo "fuzz $target: FAILED"
    tail -n 60 "$work/$target.log"
    failed+=("$target")
  fi
done
[ ${#failed[@]} -eq 0 ] || echo "crashes in: ${failed[*]} (inputs in build-fuzz/artifacts/)"
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
