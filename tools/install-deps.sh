#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the tools need.
# Safe to run again: packages already present are skipped without touching apt.
set -euo pipefail

packages=(
    g++ cmake ninja-build ccache pkg-config clang lld
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-webengine-dev qt6-webchannel-dev qt6-svg-dev
    qt6-image-formats-plugins libqt6svg6
    libsqlite3-dev zlib1g-dev libminizip-dev libjsoncpp-dev libopencore-amrnb-dev libjs-jquery
    libcurl4-openssl-dev libssl-dev libxml2-dev 7zip
    libx11-dev libxss-dev libxtst-dev libxext-dev libxcb-damage0-dev
    fonts-noto-cjk libfontconfig-dev qtkeychain-qt6-dev libgif-dev
    libzbar-dev zbar-tools locales
    googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
    xvfb xauth xdotool xclip zip unzip desktop-file-utils valgrind dbus-daemon
    pulseaudio pulseaudio-utils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
