#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on its seed corpus. Any crash or
# failed check fails the stage; the input that caused it is kept in build-fuzz/crashes/ and its
# path printed, so that it can join the seed corpus and become a regular test of its part.
#
#   PRINTERTEST_FUZZ_SECONDS   seconds per target (default 40)
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
. "$top/scripts/lib/packages.sh"
. "$top/scripts/lib/skips.sh"

# clang and its runtime libraries (libFuzzer and the sanitizers).
need_packages clang libgtest-dev cmake make && need_packages "$(clang_runtime_package)" ||
  stage_skip "clang with its runtime libraries (Debian packages clang, libclang-rt-N-dev) cannot be installed"

seconds=${PRINTERTEST_FUZZ_SECONDS:-40}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
build=$top/build-fuzz
targets="key_decoder_fuzz line_editor_fuzz console_write_fuzz receipt_view_fuzz"

cmake -S "$top/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$jobs"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/crashes"
status=0
for target in $targets; do
  # The run grows its corpus in a scratch copy; the seeds in the repository stay as they are.
  work=$build/corpus/$target
  rm -rf "$work"
  mkdir -p "$work"
  cp "$top/fuzz/corpus/$target"/* "$work/"
  # The recording console keeps every lock it ever made (by design, for its bookkeeping), so
  # the targets over it leak a little per input; leak checking would only report that.
  leaks=1
  case $target in line_editor_fuzz|console_write_fuzz) leaks=0 ;; esac
  echo "-- $target: ${seconds}s"
  if ! (cd "$build" && "./$target" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -detect_leaks=$leaks -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
        >"$build/$target.log" 2>&1); then
    echo "$target failed; the end of its log ($build/$target.log):" >&2
    tail -n 40 "$build/$target.log" >&2
    ls "$build/crashes/$target-"* 2>/dev/null | sed 's/^/input kept: /' >&2 || true
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" | tr '\n' ' '
  echo
done
if [ $status -ne 0 ]; then
  echo "fuzz stage failed" >&2
  exit 1
fi
echo "fuzz stage passed"
