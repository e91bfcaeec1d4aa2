# Shared by run-demo.sh and run-tests.sh: install what the build needs, then configure and build.
set -euo pipefail

PH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PH_PACKAGES=(python3 g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libpng-dev qt6-base-dev
    libturbojpeg0-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev parallel nlohmann-json3-dev libcli11-dev dpkg-dev)
# What only the test run needs: the package check's validators of the desktop entry and the AppStream
# file and its MIME detection (update-mime-database, gio), astropy, with which tests read FITS files,
# clang-format for the layout check, ccache, which keeps the compiled objects between runs, and lld.
PH_TEST_PACKAGES=(desktop-file-utils appstream shared-mime-info libglib2.0-bin python3-astropy clang-format ccache lld)

# ph_install_packages [PACKAGE...]: installs whatever of PH_PACKAGES and the packages named is missing.
ph_install_packages() {
    local missing=()
    for p in "${PH_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

# ph_tool_setup: PH_TOOL_ARGS gets the CMake options that compile through ccache and link with lld
# when they are installed. ccache hashes paths inside the checkout relative to it and leaves the
# build folder out of the hash, so that another clone of the same sources (CI's) finds the objects
# an earlier build made; the tests' precompiled header is cached too (ccache needs the two
# sloppinesses for it). The settings are exported here, in the shell that runs the builds, for
# ccache to see. lld links the large test programs several times faster than the default linker.
ph_tool_setup() {
    PH_TOOL_ARGS=()
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR="$PH_ROOT" CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros
        PH_TOOL_ARGS+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    if command -v ld.lld >/dev/null; then
        PH_TOOL_ARGS+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
    fi
}

# ph_build BUILD_DIR [cmake options...]
ph_build() {
    local dir="$1"
    shift
    ph_tool_setup
    cmake -S "$PH_ROOT" -B "$dir" -G Ninja "${PH_TOOL_ARGS[@]}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
