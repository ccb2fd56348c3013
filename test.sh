#!/usr/bin/env bash
# Builds the program as ./run.sh builds it (Release, build/) and the test suites optimised with
# AddressSanitizer + UBSan (RelWithDebInfo, build-test/), and runs every test headless; the
# UI-driven suites drive the Release program.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
# What the UI-driven suites run: the Release program folder, as ./run.sh makes it.
bash tools/build-program.sh
# The suites and what their entries run; the benchmarks are not built here, and the sources-alone
# check is an entry of the suites.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF \
    -DVANTREL_E2E_BIN="$PWD/build/bin" >/dev/null
cmake --build build-test --target vantrel_tests
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
cd build-test
# Twice as many entries at once as there are cores, up to eight: most of an entry's time is spent
# waiting on its timers, sockets and the programs it drives (on 4 cores, the 53 entries four at a
# time used 1.7 cores on average), and the sources-alone check (sources_alone) compiles beside them.
jobs=$(($(nproc) * 2))
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --output-on-failure -j "$jobs" "$@"
