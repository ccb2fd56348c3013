#!/usr/bin/env bash
# Rebuilds the client's pictures into client/res/ (run by hand; the results are committed).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O1 -fPIC "$here/gen_artwork.cpp" -o "$out/gen_artwork" $(pkg-config --cflags --libs Qt6Widgets) -lgif
QT_QPA_PLATFORM=offscreen "$out/gen_artwork" "$root/client/res" "$@"
