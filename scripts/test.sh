#!/usr/bin/env bash
# Installs, builds and runs the whole test suite, then the concurrency stress
# test once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh all
ctest --test-dir build -j"$(nproc)" --output-on-failure

# The sanitizer build lives beside the normal one and compiles only what the
# stress test links (no program, no other tests, no benchmarks). A report
# stops the run at once and fails it.
echo "== ThreadSanitizer: building stress_tests in build-tsan"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOORLET_TSAN=ON -DMOORLET_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target stress_tests
echo "== ThreadSanitizer: running stress_tests"
# OpenSSL is not built for the sanitizer: see the suppressions file.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 suppressions=$PWD/tests/stress/tsan_suppressions.txt" \
  build-tsan/tests/stress_tests
echo "== ThreadSanitizer: stress_tests passed with no report"
