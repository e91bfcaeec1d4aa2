// A generated recording in a fresh folder, queued in a run state of its own: the end-to-end tests
// analyse it, place alignment points on its best frame as the frame view shows it, and stack it.
#pragma once

#include <string>

#include "driver/processRecordings.h"
#include "samplegen/sampleGenerator.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph::test {

/// A 320 x 240 surface (lunar) sample of the given frames and seed, with the generator's default
/// drift unless driftX/driftY are given.
samplegen::TSampleOptions SurfaceSample(int frames, std::uint64_t seed, double localAmplitude = 1.2,
                                        double driftX = 0.0, double driftY = 0.0);

/// The generator's planet (a 200 x 160 frame of the default sample) without turbulence, blurred by
/// sigma pixels: the object every frame of a recording shows.
TImgWord BlurredPlanet(double sigma);

struct TSampleRun {
    TTempDir Dir;
    samplegen::TSampleOptions Sample;
    TPipelineState State;
    TOptions Options;
    TRecordingView View;

    /// Writes the sample (failing the test when it cannot) and queues it; the debug folder and the
    /// output folder are the sample's folder.
    explicit TSampleRun(const samplegen::TSampleOptions& sample);

    [[nodiscard]] std::string File(const std::string& name) const { return Dir.File(name); }
    /// One stack set of the best percent of the frames, points of the given size, no sharpened copy.
    void StackOneShare(int percent, int apSize);
    TRunResult Analyse() { return AnalyseFirstRecording(State, Options, View); }
    /// "Place APs in Grid" on the best frame; returns the number of points.
    int PlaceGrid();
    TRunResult Stack() { return StackQueue(State, Options, View); }
    /// Analyse, "Place APs in Grid" (at least minimumPoints) and stack, expecting one written stack;
    /// returns its file, or nothing (after a failed expectation).
    std::string StackToOneFile(int minimumPoints = 4);
};

}  // namespace ph::test
