#!/usr/bin/env bash
# Installs the dependencies and builds Moorlet into build/ with every core.
#
#   build.sh programs   the programs alone (moorlet and moorlet-pdftext,
#                       moorlet-relay, moorlet-gateway), with
#                       what they need (setup.sh run)
#   build.sh all        also the tests and benchmarks, with the tools they
#                       need (setup.sh test; the default)
#
# Both use the same build/: `programs` switches the tests and benchmarks off
# in its configuration and `all` back on, and neither rebuilds what the other
# built already.
set -euo pipefail
cd "$(dirname "$0")/.."

WHAT="${1:-all}"
case "$WHAT" in
  programs) bash scripts/setup.sh run; extras=OFF ;;
  all) bash scripts/setup.sh test; extras=ON ;;
  *) echo "usage: build.sh [programs|all]" >&2; exit 2 ;;
esac
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOORLET_TESTS=$extras -DMOORLET_BENCH=$extras >/dev/null
cmake --build build -j"$(nproc)"
