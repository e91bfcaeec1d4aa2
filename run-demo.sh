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
rm -f "$demo"/sample_PX_*
"$cli" stack --settings "$demo/Pixelharvest.ini" --output-dir "$demo" --report "$demo/run.json" \
    --frames 0 --percent 10,25,50 --no-folders --sharpened "$demo/sample.ser"
echo
echo "== the stacks against the truth (the object blurred by the telescope alone)"
for share in 10 25 50; do
    for stack in "$demo"/sample_PX_p${share}_*.tif; do
        case "$stack" in *_conv.tif) continue ;; esac
        "$cli" prove "$demo" "$stack" "$share"
    done
done
echo
echo "Stacks (RAW and sharpened \"_conv\"), the run report run.json, the sample, its truth images"
echo "(truth_object.tif, truth_diffraction.tif) and truth.csv are in $demo"
