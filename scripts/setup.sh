#!/usr/bin/env bash
# Prepares this machine for building Varlo: the system's -dev packages and the
# JUCE 8 tree taken from Debian's source package, with Varlo's patches of the
# framework applied. Safe to run again: what is already installed, unpacked or
# patched is reused.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/.deps"
juce_dir="$deps/juce"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev xz-utils
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxtst-dev libgl-dev
    libjpeg-dev libpng-dev zlib1g-dev libgtk-3-dev libwebkit2gtk-4.1-dev
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox patch
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    mkdir -p "$deps"
    log="$deps/apt-install.log"
    if ! { as_root apt-get update -qq && as_root env DEBIAN_FRONTEND=noninteractive \
             apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "setup: package installation failed (whole output in $log)" >&2
        exit 1
    fi
fi

# The mirror this machine already uses, read from its own apt configuration.
mirror_address() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk 'tolower($1)=="uris:" { for (i = 2; i <= NF; i++) print $i }' "$f" \
              | grep -v -i security | head -n 1)
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    if [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1=="deb" || $1=="deb-src" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }' \
              /etc/apt/sources.list | grep -v -i security | head -n 1)
        [ -n "$uri" ] && { echo "$uri"; return; }
    fi
    return 1
}

if [ ! -f "$juce_dir/.varlo-unpacked" ]; then
    mirror=$(mirror_address) || { echo "setup: no package mirror found in this machine's apt configuration" >&2; exit 1; }

    apt_dir="$deps/apt"
    rm -rf "$apt_dir" "$juce_dir" "$deps/juce-src"
    mkdir -p "$apt_dir/lists/partial" "$deps/juce-src"
    echo "deb-src $mirror trixie main" > "$apt_dir/sources.list"

    apt_opts=(
        -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
        -o "Dir::Etc::sourceparts=-"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )
    mkdir -p "$apt_dir/cache/archives/partial"

    echo "setup: fetching the JUCE source package"
    as_root apt-get "${apt_opts[@]}" -qq update
    (cd "$deps/juce-src" && apt-get "${apt_opts[@]}" -qq source --download-only juce)

    dsc=$(ls "$deps"/juce-src/juce_*.dsc | head -n 1)
    version=$(awk '$1=="Version:" { print $2 }' "$dsc")
    case "$version" in
        8.0.*) ;;
        *) echo "setup: expected JUCE 8.0.x, found $version" >&2; exit 1 ;;
    esac

    # dpkg-source verifies the checksums and applies Debian's patches.
    dpkg-source -x "$dsc" "$juce_dir" >"$deps/dpkg-source.log" 2>&1 \
        || { cat "$deps/dpkg-source.log" >&2; exit 1; }
    echo "$version" > "$juce_dir/.varlo-unpacked"
    echo "setup: JUCE $version unpacked into .deps/juce"
fi

# The framework's own faults that Varlo cannot live with, mended by the
# patches in scripts/juce-patches/ (each file says why), applied in order. A
# step of its own: a tree unpacked by an earlier setup gets them too, and a
# patch already in the tree is left alone.
for p in "$top"/scripts/juce-patches/*.patch; do
    [ -f "$p" ] || continue
    name=$(basename "$p")

    if patch -d "$juce_dir" -p1 -R --force --dry-run -s -i "$p" >/dev/null 2>&1; then
        continue
    fi

    if ! check=$(patch -d "$juce_dir" -p1 -N --force --dry-run -i "$p" 2>&1); then
        echo "$check" >&2
        echo "setup: the framework patch $name does not apply to .deps/juce (JUCE $(cat "$juce_dir/.varlo-unpacked")):" \
             "mend the patch, or remove .deps/juce to unpack the framework afresh" >&2
        exit 1
    fi

    patch -d "$juce_dir" -p1 -N --force -s -i "$p"
    echo "setup: applied $name to .deps/juce"
done
