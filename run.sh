#!/usr/bin/env bash
# Builds vantrelPro (Release) and starts it from the build tree.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
# Absolute window positions, docking and hot keys need X11; under Wayland run through XWayland.
if [ -z "${QT_QPA_PLATFORM:-}" ]; then export QT_QPA_PLATFORM=xcb; fi
exec build/bin/vantrelPro "$@"
