#!/usr/bin/env bash
# Builds the program folder build/bin (Release): the client with the libraries and files it loads
# beside it, QnUpdate, the file-manager extension and its launcher, Palvoro and the demo servers;
# no test suite and no benchmark. ./run.sh starts what it builds and ./test.sh's UI-driven suites
# drive it, so both build it here, alike: after either, the other rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
options=(-DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF)
# Configured once; afterwards the build itself runs CMake again when a CMakeLists.txt changed.
configured=yes
for option in "${options[@]}"; do
    name=${option#-D}
    if ! grep -q "^${name%%=*}:[A-Z]*=${name#*=}\$" build/CMakeCache.txt 2>/dev/null; then configured=no; fi
done
if [ "$configured" = no ] || [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
fi
cmake --build build
