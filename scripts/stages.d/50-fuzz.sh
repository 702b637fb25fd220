#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a short time on its seed corpus, two at a time
# (scripts/fuzz): every seed is replayed under AddressSanitizer and UndefinedBehaviorSanitizer,
# then new inputs are tried until the time is up. Any crash, failed check, leak or hang fails the
# stage; the input that caused it is kept in build-fuzz/crashes/ and its path printed, so that it
# can join the seed corpus and become a regular test of its part. The long campaign is its own
# command: scripts/fuzz (600 s a target).
#
#   PRINTERTEST_FUZZ_SECONDS    seconds per target (default 20)
#   PRINTERTEST_FUZZ_PARALLEL   targets run at a time (default 2)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh
. scripts/lib/skips.sh
# clang and its runtime libraries (libFuzzer and the sanitizers), the one run-time check here.
need_packages clang libgtest-dev cmake make && need_packages "$(clang_runtime_package)" ||
    stage_skip "clang with its runtime libraries (Debian packages clang, libclang-rt-N-dev) cannot be installed"
PRINTERTEST_FUZZ_PARALLEL=${PRINTERTEST_FUZZ_PARALLEL:-2} exec scripts/fuzz "${PRINTERTEST_FUZZ_SECONDS:-20}"
