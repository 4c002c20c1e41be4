#!/usr/bin/env bash
# Installs, builds and starts Moorlet. Arguments go to the program (--port, --host).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh programs
exec ./build/src/app/moorlet "$@"
