#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine. Safe to run again: it only
# installs what is missing, and checks the 32-bit runner's registration on every run (it does not
# survive a reboot).
#
# 32-bit Windows programs run here as wine32 under qemu's user-mode emulation (the machines refuse
# 32-bit code natively). Only qemu-user from the release's backports suite works: the release's own
# qemu ignores MAP_FIXED_NOREPLACE and wine cannot map its shared user data with it.
#
# Extra apt entries (source packages for the MinGW codecs, backports for qemu) are made at run time
# from the machine's own configured Debian entry, so no archive address is written down here.
#
#   scripts/setup.sh [--native-build | --native-demo]
#
# With --native-build it installs only what the native build needs, so that the test command can
# start compiling while a second run installs the rest; --native-demo adds the fonts the program
# draws with, and no more (the native demo needs neither wine nor the 32-bit runner).
set -euo pipefail

native_build=(
    cmake ninja-build ccache pkg-config file g++ lld
    juce-modules-source googletest
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev
)
packages=(
    "${native_build[@]}" clang libclang-rt-14-dev
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 libz-mingw-w64-dev
    wine wine64 xvfb xdotool openbox x11-utils imagemagick python3 tesseract-ocr tesseract-ocr-eng
    fonts-dejavu-core fonts-ipafont-gothic dpkg-dev zip unzip gdb
)
only_native_build=0
demo_only=0
case "${1:-}" in
    --native-build) only_native_build=1; packages=("${native_build[@]}") ;;
    --native-demo) only_native_build=1; demo_only=1; packages=("${native_build[@]}" fonts-dejavu-core fonts-ipafont-gothic) ;;
    "") ;;
    *) echo "usage: scripts/setup.sh [--native-build | --native-demo]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The machine's own Debian entry: the URI and keyring of the entry that carries the release's main
# suite, read from deb822 files first, then from one-line lists.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
debian_entry() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v rel="$release" '
            BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""; signed = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/)     { types = $i;  sub (/^Types:[ \t]*/, "", types) }
                    if ($i ~ /^URIs:/)      { uris = $i;   sub (/^URIs:[ \t]*/, "", uris) }
                    if ($i ~ /^Suites:/)    { suites = $i; sub (/^Suites:[ \t]*/, "", suites) }
                    if ($i ~ /^Signed-By:/) { signed = $i; sub (/^Signed-By:[ \t]*/, "", signed) }
                }
                n = split (suites, s, /[ \t]+/)
                for (j = 1; j <= n; j++)
                    if (s[j] == rel && types ~ /(^| )deb( |$)/) { split (uris, u, /[ \t]+/); print u[1] "\t" signed; exit }
            }' "$f"
    done | head -n 1
    [ -f /etc/apt/sources.list ] || return 0
    local type options rest suite word signed
    while read -r type rest; do
        [ "$type" = deb ] || continue
        options=""; signed=""
        if [[ $rest == \[* ]]; then options=${rest%%]*}; rest=${rest#*]}; fi
        [[ $options =~ signed-by=([^ ]+) ]] && signed=${BASH_REMATCH[1]}
        read -r word suite _ <<< "$rest"
        [ "$suite" = "$release" ] && { printf '%s\t%s\n' "$word" "$signed"; return 0; }
    done < /etc/apt/sources.list
}

need_update=0
entry=$(debian_entry | head -n 1)
uri=${entry%%$'\t'*}
signed=${entry#*$'\t'}
[ -n "$signed" ] || signed=/usr/share/keyrings/debian-archive-keyring.gpg

# The native demo needs nothing but the release's own packages.
extra_list=/etc/apt/sources.list.d/updater-extra.sources
rm -f /etc/apt/sources.list.d/updater-deb-src.sources   # an older name of the same entries
if [ $demo_only -eq 0 ] && [ ! -f "$extra_list" ]; then
    if [ -z "$uri" ]; then
        echo "setup: no Debian entry for $release in the machine's apt sources" >&2
        exit 1
    fi
    cat > "$extra_list" <<SRC
Types: deb-src
URIs: $uri
Suites: $release
Components: main
Signed-By: $signed

Types: deb
URIs: $uri
Suites: $release-backports
Components: main
Signed-By: $signed
SRC
    need_update=1
fi

if [ $demo_only -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
qemu_ok=0
if [ $only_native_build -eq 1 ]; then
    qemu_ok=1
else
    installed wine32:i386 || missing+=(wine32:i386)
    if command -v qemu-i386 > /dev/null && qemu-i386 --version | grep -qE 'version (1[0-9]|[2-9][0-9])\.'; then
        qemu_ok=1
    fi
fi

# Lists refreshed within the hour serve (the test command's set-up runs twice in a row).
updated=/var/lib/apt/updater-lists.stamp
if [ $need_update -eq 0 ] && { [ ${#missing[@]} -gt 0 ] || [ $qemu_ok -eq 0 ]; } \
        && [ -z "$(find "$updated" -mmin -60 2> /dev/null)" ]; then
    need_update=1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_update -eq 1 ]; then
    apt-get update -qq
    touch "$updated"
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null
fi
[ $only_native_build -eq 0 ] || exit 0
if [ $qemu_ok -eq 0 ]; then
    echo "setup: installing qemu-user from $release-backports"
    apt-get install -y -q --no-install-recommends -t "$release-backports" qemu-user > /dev/null
fi

# qemu-i386 runs i386 ELF programs (wine32's loader) through binfmt_misc. P keeps argv[0], O opens
# the program for qemu, F loads the interpreter now so that it works in any mount namespace.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
fi
qemu=$(command -v qemu-i386)
if [ -e "$binfmt/qemu-i386" ] && ! grep -qx "interpreter $qemu" "$binfmt/qemu-i386"; then
    echo -1 > "$binfmt/qemu-i386"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::$magic:$mask:$qemu:POF" > "$binfmt/register"
fi
grep -qx enabled "$binfmt/qemu-i386" || { echo "setup: qemu-i386 is not enabled in binfmt_misc" >&2; exit 1; }
grep -qx "flags: POF" "$binfmt/qemu-i386" || { echo "setup: qemu-i386 is registered without flags POF" >&2; exit 1; }
