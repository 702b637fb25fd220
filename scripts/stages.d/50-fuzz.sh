#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time on its seed corpus, one after another
# (scripts/fuzz). Any crash, failed check, leak or hang fails the stage; the input that caused it
# is kept in build-fuzz/crashes/ and its path printed, so that it can join the seed corpus and
# become a regular test of its part.
#
#   PRINTERTEST_FUZZ_SECONDS   seconds per target (default 40)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh
. scripts/lib/skips.sh
# clang and its runtime libraries (libFuzzer and the sanitizers), the one run-time check here.
need_packages clang libgtest-dev cmake make && need_packages "$(clang_runtime_package)" ||
    stage_skip "clang with its runtime libraries (Debian packages clang, libclang-rt-N-dev) cannot be installed"
PRINTERTEST_FUZZ_PARALLEL=1 exec scripts/fuzz "${PRINTERTEST_FUZZ_SECONDS:-40}"
