#!/usr/bin/env bash
# Builds the program, makes a synthetic planet recording with its ground truth and runs the
# pipeline over it.
source "$(dirname "$0")/scripts/common.sh"
cd "$PH_ROOT"
ph_install_packages
ph_build build/release -DCMAKE_BUILD_TYPE=Release -DPH_BUILD_TESTS=ON

cli=build/release/src/pixelharvest-cli
demo="$PH_ROOT/demo"
echo "== making a sample recording in $demo"
"$cli" make-sample "$demo" --frames 1000 --force
echo
echo "== the recording"
"$cli" info "$demo/sample.ser"
echo
echo "== stacking"
"$cli" stack --output-dir "$demo" "$demo/sample.ser"
echo
echo "The sample, its truth images (truth_object.tif, truth_diffraction.tif) and truth.csv are in $demo"
