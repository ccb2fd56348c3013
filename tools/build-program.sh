#!/usr/bin/env bash
# Builds the program folder build/bin (Release): the client with the libraries and files it loads
# beside it, QnUpdate, the file-manager extension and its launcher, Palvoro and the demo servers;
# no test suite and no benchmark. ./run.sh starts what it builds and ./test.sh's UI-driven suites
# drive it, so both build it here, alike: after either, the other rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build build
