/*
 * Averages the frames of the open recording into one 16-bit picture. CreateMasterFrame first
 * checks what can refuse the work, then adds up frame by frame, taking the dark off where asked,
 * and divides by the number of frames that were actually read. state.Processing is the shared run
 * flag: it is set before the loop, and clearing it meanwhile, for instance while view.Pump runs,
 * cancels the work.
 */
#include "stacking/masterFrame.h"

#include <filesystem>
#include <vector>

#include "recordings/errors.h"
#include "recordings/tiffFiles.h"

namespace ph {

std::string MasterDarkMismatch(const TPipelineState& state)
{
    const TImgWordRGB& loaded = state.Calibration.Dark.Image;
    const int w = state.Reader.FrameWidth(), h = state.Reader.FrameHeight();
    // With no recording open or no dark active there is nothing to compare, so no mismatch is
    // reported.
    if (!state.Reader.IsOpen() || !state.Calibration.DarkActive || (loaded.Width == w && loaded.Height == h))
        return {};
    return "The master dark " + state.Calibration.DarkFile + " (" + std::to_string(loaded.Width) + " x " +
        std::to_string(loaded.Height) + ") does not fit the frames of the recording (" + std::to_string(w) + " x " +
        std::to_string(h) + "): no master frame was made. Clear the dark or load one of this size";
}

bool CreateMasterFrame(TPipelineState& state, TPipelineView& view, const std::string& fileName, bool useDark,
                       bool overwrite, std::string& error)
{
    TTinyAvi& reader = state.Reader;
    const int frames = reader.IsOpen() ? reader.FrameCount() : 0;
    if (frames <= 0) {
        error = "no recording with frames is open";
        return false;
    }
    std::error_code ec;
    // The error_code form does not throw; when the check itself fails it answers false and the
    // work goes on.
    if (!overwrite && std::filesystem::exists(fileName, ec)) {
        error = fileName + " already exists";
        return false;
    }
    const int w = reader.FrameWidth(), h = reader.FrameHeight();
    // A dark of another size cannot be subtracted: refused before any work, never left out quietly.
    if (useDark) {
        error = MasterDarkMismatch(state);
        if (!error.empty())
            return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Sums in double: thousands of 16-bit frames exceed a float's precision.
    std::vector<double> sums[3];
    for (auto& s : sums)
        s.assign(pixels, 0.0);
    std::size_t added = 0;
    const bool dark = useDark && state.Calibration.DarkActive;
    const TImgWordRGB& master = state.Calibration.Dark.Image;
    auto darkFits = [&](const TImgWord& plane) { return plane.Width == master.Width && plane.Height == master.Height; };

    state.Processing = true;
    view.SetNotes("Creating Master Stack..");
    view.SetCancelEnabled(true);
    view.SetStageGauge(0, frames);
    TImgWordRGB colour;
    TImgWord mono;
    for (int f = 0; f < frames && state.Processing; ++f) {
        // Reset for each frame, so a read that throws leaves both false and the frame is skipped.
        // A colour read that throws is not retried in mono; one that merely fails or has the wrong
        // size is.
        bool inColour = false, inMono = false;
        try {
            inColour = reader.SourceChannels() == 3 && reader.ReadRGBFrame(f, colour) && colour.Width == w &&
                colour.Height == h;
            if (!inColour)
                inMono = reader.ReadMonoFrame(f, mono) && mono.Width == w && mono.Height == h;
        } catch (const EPixelharvestError&) {
            // skipped: it adds nothing
        }
        if (inColour) {
            if (dark && darkFits(colour.G)) {
                ApplyDark(colour.R, master.R);
                ApplyDark(colour.G, master.G);
                ApplyDark(colour.B, master.B);
            }
            const TImgWord* planes[] = {&colour.R, &colour.G, &colour.B};
            for (int c = 0; c < 3; ++c) {
                const auto in = planes[c]->Data.All();
                for (std::size_t k = 0; k < pixels; ++k)
                    sums[c][k] += in[k];
            }
            ++added;
        } else if (inMono) {
            // A mono frame takes the green plane of the dark and goes into all three sums, so one
            // divisor serves every colour even when colour and mono reads mix.
            if (dark && darkFits(mono))
                ApplyDark(mono, master.G);
            const auto in = mono.Data.All();
            for (int c = 0; c < 3; ++c)
                for (std::size_t k = 0; k < pixels; ++k)
                    sums[c][k] += in[k];
            ++added;
        }
        view.SetStageGauge(f + 1, frames);
        view.Pump();
    }
    // Read before the flag is cleared below, since only a cancel leaves it false here; that
    // includes one arriving during the last frame.
    const bool cancelled = !state.Processing;
    state.Processing = false;
    view.SetCancelEnabled(false);
    if (cancelled) {
        view.SetNotes("Processing Cancelled!");
        error = "cancelled";
        return false;
    }
    if (added == 0) {
        view.SetNotes("No master frame written!");
        error = "no frame of the recording could be read: no master frame was written";
        return false;
    }
    TImgWordRGB mean;
    SetImageSize(mean, w, h);
    TImgWord* planes[] = {&mean.R, &mean.G, &mean.B};
    for (int c = 0; c < 3; ++c) {
        auto out = planes[c]->Data.All();
        // Divides by the frames added, not the frame count: values 100 and 200 with a third frame
        // unreadable give 150, not 100.
        for (std::size_t k = 0; k < pixels; ++k)
            out[k] = ClampToWord(sums[c][k] / static_cast<double>(added));
    }
    if (!WriteTiff16(fileName, mean, error)) {
        view.SetNotes("No master frame written!");
        return false;
    }
    view.SetNotes("Done!");
    view.FileWritten(fileName);
    return true;
}

}  // namespace ph
