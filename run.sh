#!/usr/bin/env bash
# Builds vantrelPro (Release) and what it loads beside it, and starts it from the build tree.
#
#   ./run.sh [client arguments]   the client; with the demo servers when it has no servers of its own
#   ./run.sh --second             a second client (build/second) at the demo servers the first one uses
#
# A program folder without a settings file (a fresh clone), or with the one the demo servers wrote,
# gets the demo servers (tools/fake_oa_server): started in the background, pointed at, ended with the
# client. A settings file that names other servers (a real OA server) starts the client alone.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
bash tools/build-program.sh
# Absolute window positions, docking and hot keys need X11; under Wayland run through XWayland.
if [ -z "${QT_QPA_PLATFORM:-}" ]; then export QT_QPA_PLATFORM=xcb; fi

bin=build/bin
demo=$bin/fake_oa_server

if [ "${1:-}" = "--second" ]; then
    shift
    # Its own program folder, so its own data folder (databases, settings, caches): the program
    # files are copied, the data stays apart.
    second=build/second
    mkdir -p "$second"
    for item in vantrelPro QnUpdate Language theme setting.ini msg.wav login_process.swf "$bin"/*.so*; do
        item=${item#"$bin"/}
        if [ -e "$bin/$item" ]; then cp -r "$bin/$item" "$second/"; fi
    done
    if ! "$demo" --copy-servers "$bin" --program-folder "$second"; then
        echo "Start the first client with ./run.sh first: the second one joins its demo servers." >&2
        exit 1
    fi
    exec "$second/vantrelPro" "$@"
fi

if [ -x "$demo" ] && "$demo" --check-settings "$bin"; then
    out=build/fake_oa_server.out
    "$demo" --program-folder "$bin" --log build/fake_oa_server.log >"$out" 2>&1 &
    demo_pid=$!
    trap 'kill "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 1 300); do
        if grep -q '^ready' "$out" || ! kill -0 "$demo_pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if ! grep -q '^ready' "$out"; then
        cat "$out" >&2
        echo "The demo servers did not start." >&2
        exit 1
    fi
    echo "Demo servers (tools/fake_oa_server; log in build/fake_oa_server.log):"
    sed -n '/^OA web server/,/^ready/p' "$out" | grep -v '^ready'
    echo "A second client at the same servers: ./run.sh --second"
    "$bin/vantrelPro" "$@"
else
    exec "$bin/vantrelPro" "$@"
fi
