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
    ./usr/share/mime/packages/pixelharvest.xml
    ./usr/share/metainfo/io.github.pixelharvest.Pixelharvest.metainfo.xml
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

# The desktop knows our files: the entry offers the program for SER, AVI and FITS, the SER type our
# MIME package defines is detected by name and by content, and the desktop entry and the AppStream
# file pass their validators.
desktop="$root/usr/share/applications/pixelharvest.desktop"
metainfo="$root/usr/share/metainfo/io.github.pixelharvest.Pixelharvest.metainfo.xml"
mime_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')
for type in video/x-ser video/x-msvideo application/fits; do
    grep -qxF -- "$type" <<<"$mime_types" || { echo "error: the desktop entry's MimeType lacks $type ($(paste -sd";" <<<"$mime_types"))" >&2; exit 1; }
done
if command -v desktop-file-validate >/dev/null; then
    # Hints (several main categories) are fine; errors and warnings are not.
    report=$(desktop-file-validate "$desktop" 2>&1) || { echo "error: desktop-file-validate: $report" >&2; exit 1; }
    if grep -E "(error|warning):" <<<"$report" >&2; then exit 1; fi
else
    echo "note: desktop-file-validate (desktop-file-utils) is not installed: the desktop entry is not validated"
fi
if command -v appstreamcli >/dev/null; then
    # The metainfo file as "appstreamcli validate --no-net" sees it, and its launchable desktop entry
    # present in the package; warnings fail, pedantic notes do not.
    appstreamcli validate-tree --no-net "$root" >"$root/appstream.txt" 2>&1 || {
        cat "$root/appstream.txt" >&2
        echo "error: appstreamcli does not accept $(basename "$metainfo")" >&2
        exit 1
    }
else
    echo "note: appstreamcli (appstream) is not installed: the AppStream file is not validated"
fi
if command -v update-mime-database >/dev/null && command -v gio >/dev/null && [ -f /usr/share/mime/types ]; then
    XDG_DATA_DIRS="$root/usr/share:/usr/share" update-mime-database "$root/usr/share/mime"
    # Every type the entry names is one the desktop knows: ours, or one of shared-mime-info's own
    # (FITS is application/fits there, with image/fits as its alias).
    for type in $mime_types; do
        grep -qxF -- "$type" "$root/usr/share/mime/types" /usr/share/mime/types ||
            awk -v type="$type" '$1 == type { found = 1 } END { exit !found }' /usr/share/mime/aliases ||
            { echo "error: the desktop entry names $type, a MIME type nobody defines" >&2; exit 1; }
    done
    # gio reads the same database as the file managers: a recording is recognised by its name (a .ser
    # file of other bytes too) and by its first bytes (a copy without the extension). XDG_DATA_HOME is
    # left empty so that no database of the user's own interferes.
    content_type() {
        XDG_DATA_DIRS="$root/usr/share:/usr/share" XDG_DATA_HOME="$root/no-user-data" \
            gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
    }
    cp "$root/sample/sample.ser" "$root/sample/recording"
    head -c 2000 /dev/zero >"$root/sample/zeros.ser"
    for file in sample.ser recording zeros.ser; do
        type=$(content_type "$root/sample/$file")
        [ "$type" = video/x-ser ] || { echo "error: the desktop takes $file for '$type', not video/x-ser" >&2; exit 1; }
    done
else
    echo "note: update-mime-database or gio (shared-mime-info, libglib2.0-bin) is missing: the SER type is not tried"
fi
if command -v man >/dev/null; then
    page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/pixelharvest-cli.1.gz" 2>/dev/null)
    for heading in SYNOPSIS COMMANDS "EXIT STATUS" "Alignment points"; do
        grep -q "$heading" <<<"$page" || { echo "error: the manual page lacks '$heading'" >&2; exit 1; }
    done
fi
echo "package $deb: ${#expected[@]} files in place, programs run from an unpacked root"
