#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine. Safe to run again: it only
# installs what is missing.
set -euo pipefail

packages=(
    cmake ninja-build ccache pkg-config file g++ clang libclang-rt-14-dev
    juce-modules-source googletest
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 libz-mingw-w64-dev
    wine wine64 xvfb xdotool openbox x11-utils imagemagick python3 tesseract-ocr tesseract-ocr-eng
    fonts-dejavu-core fonts-ipafont-gothic dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The MinGW image codecs are built from Debian's own source packages, which need deb-src entries.
src_list=/etc/apt/sources.list.d/updater-deb-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
    cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null
    fi
fi
