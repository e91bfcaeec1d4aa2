#!/usr/bin/env bash
# Builds the Debian package from a release build folder, checks its file list and its dependencies,
# unpacks it into a temporary root and runs the programs from there.
set -euo pipefail
build="${1:?usage: check-package.sh BUILD_DIR}"
cd "$build"
rm -f pixelharvest_*.deb
cpack -G DEB >/dev/null
deb=$(ls pixelharvest_*.deb)

expected=(
    ./usr/bin/pixelharvest
    ./usr/bin/pixelharvest-cli
    ./usr/lib/pixelharvest/libpixelharvest_codec.so
    ./usr/share/applications/pixelharvest.desktop
    ./usr/share/icons/hicolor/scalable/apps/pixelharvest.svg
    ./usr/share/man/man1/pixelharvest-cli.1.gz
    ./usr/share/man/man1/pixelharvest.1.gz
    ./usr/share/bash-completion/completions/pixelharvest-cli
)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in "${expected[@]}"; do
    grep -qx -- "$path" <<<"$listing" || { echo "error: $deb lacks $path" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libtiff6 libpng16-16 libturbojpeg0 libavformat59 qt6-qpa-plugins; do
    grep -q "$lib" <<<"$depends" || { echo "error: $deb does not depend on $lib ($depends)" >&2; exit 1; }
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for program in bin/pixelharvest bin/pixelharvest-cli lib/pixelharvest/libpixelharvest_codec.so; do
    if ldd "$root/usr/$program" | grep -q "not found"; then
        echo "error: $program lacks libraries:" >&2
        ldd "$root/usr/$program" | grep "not found" >&2
        exit 1
    fi
done
"$root/usr/bin/pixelharvest-cli" --version | grep -q "Pixelharvest"
"$root/usr/bin/pixelharvest-cli" make-sample "$root/sample" --width 96 --height 64 --frames 4 >/dev/null
"$root/usr/bin/pixelharvest-cli" info --json "$root/sample/sample.ser" | grep -q '"frame_count": 4'
# The codec module is found beside the unpacked program: a file no reader of our own takes reaches it.
head -c 2000 /dev/zero >"$root/sample/clip.mkv"
if "$root/usr/bin/pixelharvest-cli" info "$root/sample/clip.mkv" 2>&1 | grep -q "codec library cannot be used"; then
    echo "error: the unpacked program does not find its codec module" >&2
    exit 1
fi
bash -n "$root/usr/share/bash-completion/completions/pixelharvest-cli"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    words=$(bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"
        COMP_WORDS=(pixelharvest-cli stack --dri); COMP_CWORD=2; COMP_LINE="pixelharvest-cli stack --dri"
        COMP_POINT=${#COMP_LINE}; _pixelharvest_cli; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/pixelharvest-cli")
    [ "$words" = "--drizzle" ] || { echo "error: completion of 'stack --dri' gave '$words'" >&2; exit 1; }
fi
gzip -t "$root"/usr/share/man/man1/*.gz
if command -v man >/dev/null; then
    page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/pixelharvest-cli.1.gz" 2>/dev/null)
    for heading in SYNOPSIS COMMANDS "EXIT STATUS" "Alignment points"; do
        grep -q "$heading" <<<"$page" || { echo "error: the manual page lacks '$heading'" >&2; exit 1; }
    done
fi
echo "package $deb: ${#expected[@]} files in place, programs run from an unpacked root"
