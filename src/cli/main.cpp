// pixelharvest-cli: the headless front end. Fills the options from its flags, queues recordings and
// runs the same pipeline as the desktop program, with progress on stderr.
#include <algorithm>
#include <cmath>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/objectExtent.h"
#include "analysis/qualityGraph.h"
#include "analysis/ranking.h"
#include "analysis/surfaceStabilisation.h"
#include "cli/terminalView.h"
#include "driver/folderMonitor.h"
#include "driver/processRecordings.h"
#include "driver/startup.h"
#include "recordings/colourModes.h"
#include "recordings/errors.h"
#include "recordings/fileCommit.h"
#include "recordings/imageFiles.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "run/settingsFile.h"
#include "samplegen/sampleGenerator.h"
#include "samplegen/truthComparison.h"
#include "stacking/alignmentPoints.h"
#include "stacking/kernelFiles.h"
#include "stacking/masterFrame.h"

namespace {

using namespace ph;

constexpr const char* Usage = R"(usage:
  pixelharvest-cli info [--json] FILE|FOLDER
  pixelharvest-cli stack [options] FILE...      (recordings, image folders, or images of one folder)
  pixelharvest-cli stack --from-list LIST [--jobs-slot K/N] [options]
                         (every recording of LIST, one per line, stacked on its own; with a slot
                         only entries K, K+N, K+2N, ... so that N jobs share the list)
  pixelharvest-cli analyse [options] FILE
  pixelharvest-cli watch DIR [stack options] [--poll SECONDS]
                         (stacks every new SER or AVI recording in DIR once its capture has
                         finished, until Ctrl+C; the folder is scanned every 5 s)
  pixelharvest-cli make-master RECORDING OUT.tif [--dark FILE] [--force]
                         (the mean of every frame: a master dark or flat; --dark subtracts one first)
  pixelharvest-cli make-sample DIR [sample options]
  pixelharvest-cli compare IMAGE.tif TRUTH.tif
  pixelharvest-cli prove SAMPLE_DIR STACK.tif PERCENT [--ranking ANALYSIS.csv] [--channel red|green|blue|all]
                         (stack vs sharpest frame vs global-shift stack; with --ranking the
                         global-shift stack takes the best ranked frames of that table)
  pixelharvest-cli --version

options for stack and analyse:
  --output-dir DIR       where stacks are written (default: the recording's folder)
  --first-frame N        first frame to use (default 0)
  --last-frame N         end of the frame range (default 999999, i.e. all)
  --color MODE           auto, mono, rgb, rggb, grbg, gbrg or bggr (default auto)
  --dark FILE, --flat FILE  master dark / flat (TIF, PNG, JPEG, BMP or FITS) applied to every frame
  --ser-multiplier N     force the SER sample scale (default: automatic)
  --surface              solar/lunar surface mode instead of planet mode
  --expand | --crop      surface mode: grow (default) or shrink the window by the drift
  --jumpy                surface mode: wider search, frames strictly in order
  --anchor X,Y           surface mode: anchor offset from the frame centre, binned (4 x 4) pixels
  --anchor-size 1..9     surface mode: anchor size, 1 smallest .. 9 largest (default 5)
  --threads N            worker threads (default: one per processor)
  --window WxH|fit       frame window (multiples of 8, default 400x400); fit: the object's extent on
                         frames spread through the first recording plus a margin (planet mode)
  --estimator gradient|edge   quality measure (default gradient)
  --noise-robust N       block size of the gradient measure, 2..6 (default 3)
  --edge-sides LIST      limb sides the edge measure uses, comma separated from topleft, top,
                         topright, left, right, bottomleft, bottom, bottomright (default all)
  --local | --global     rank frames per alignment point or for the whole frame (default local)
  --vtr                  variable transparency recovery
  --no-artifacts         keep frames with horizontal or vertical artifacts and duplicates
  --buffering on|off     keep prepared frames in memory between stages (default on)
  --reference-frames N|auto   frames that build the reference image (default auto)
  --ap-size N            alignment point size, 20..400 (default 70)
  --min-bright N|auto    grid placement skips areas darker than this, 0..245 (default 30); auto
                         takes a quarter of the object's peak on the frame the grid is placed on
  --replace | --no-replace   a grid or list replaces the points (default) or adds to them
  --aps FILE             alignment points from a text file, one "x y [size]" per line (window
                         pixels), instead of the grid
  --hq-refine            refine alignment at full resolution (mono recordings)
  --frames N[,N...]      stack sets by frame count (up to four; others off; 0 = off)
  --percent P[,P...]     stack sets by percentage of the frames (up to four; others off)
  --format tif|png       16-bit output format (default tif)
  --sharpened | --no-sharpened   also write the sharpened copy "_conv" (default on)
  --blend N              raw share of the sharpened copy in percent, 0..95 in steps of 5 (default 50)
  --normalize N          normalise dark and white points, white at N % (5..100; planet mode)
  --subpixel | --whole-pixel   add mono frames at their sub-pixel shift (default) or the nearest
                         whole pixel
  --drizzle off|1.5|3    drizzle: stacks on a 3 x finer grid, written at 1.5 x ("_Drizzle15") or 3 x
                         ("_Drizzle30"); for undersampled recordings
  --resample200          frames interpolated onto a 2 x finer grid (no drizzle part in the name)
  --sigma-clip           three stacking passes with sigma clipping
  --folders | --no-folders   write each stack set into its own folder (settings default: on)
  --prefix TEXT          put TEXT_ before every stack's name
  --simple-filename      name the RAW stack after the recording only (later sets overwrite it)
  --kernel FILE.acf      sharpening kernel (Photoshop custom filter)
  --report FILE.json     write stage times, counts and the files written
  --settings FILE        settings file to read (default: Pixelharvest.ini beside the program when
                         its folder is writable, else in $XDG_CONFIG_HOME/pixelharvest/)
  --save-settings        write the options of this run back into the settings file

Without a settings file the defaults are those of a fresh installation: one stack of the best 50 %
of the frames per point, in a folder named after the set, without a sharpened copy.
  --quiet                print nothing but errors
  --verbose              also the progress of each stage in tenths when the output is not a
                         terminal (a log file, CI), and the memory use as it changes

Alignment points: stack analyses the first recording, places a grid of alignment points on its
best frame as the frame view shows it (or loads --aps), then processes every recording.

options for analyse only:
  --csv FILE             write the per-frame table to FILE instead of printing it
  --json                 print the per-frame results (quality, rank, enabled, artifacts) and the
                         counts as one JSON document instead of the table
  --graph FILE.png       write the quality graph
  --graph-size WxH       size of the graph picture (default 480x200)
  --ap-map FILE.png      write the best frame with the alignment points placed on it

sample options:
  --width N --height N   frame size (default 640 x 480)
  --frames N             number of frames (default 300)
  --bits 8|16            8-bit, or 16-bit samples carrying 12-bit data (default 16)
  --bayer                RGGB colour mosaic instead of mono
  --rgb                  three colour samples per pixel (an RGB SER) instead of mono
  --calibration          a camera with a dark pattern (offset, amp glow, hot pixels) and a flat
                         pattern (vignetting, dust donuts); also writes master_dark.tif and
                         master_flat.tif
  --surface              cratered surface filling the frame, with drift
  --target jupiter|saturn|mars   the planet drawn (default jupiter)
  --brightness F         scale of the object's brightness, 0.01..1.2 (default 1; 0.1 is faint)
  --seeing MIN,MAX       range of the seeing blur, Gaussian sigma in pixels (default 0.3,3.2)
  --drift DX,DY          drift over the whole recording, pixels (surface default 36,-22)
  --jump F,DX,DY         from frame F on, the pointing has jumped by (DX, DY) pixels
  --diffraction S        the telescope's blur, Gaussian sigma in pixels (default 0.8; small = undersampled)
  --local-amplitude F    RMS of the local displacements in bad seeing, pixels (default 1.2)
  --seed N               random seed (default 1)
  --force                replace existing sample files

switches (anywhere): /monitoring /priority_normal /priority_below /priority_idle /priority_above
(also written with -- in place of /)
)";

/// The cancel flag of the running pipeline, for the Ctrl+C handler.
std::atomic<bool>* CancelFlag = nullptr;
/// Ctrl+C was pressed (also between the analysis run and the stack run).
std::atomic<bool> Interrupted{false};

extern "C" void OnInterrupt(int)
{
    Interrupted = true;
    if (CancelFlag)
        CancelFlag->store(false);
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

struct TArgs {
    std::vector<std::string> Items;
    std::size_t Next = 0;
    std::string Error;

    bool More() const { return Next < Items.size(); }
    const std::string& Peek() const { return Items[Next]; }
    std::string Take() { return Items[Next++]; }
    bool TakeValue(const std::string& flag, std::string& value)
    {
        if (!More()) {
            Error = flag + " needs a value";
            return false;
        }
        value = Take();
        return true;
    }
    bool TakeInt(const std::string& flag, long long lo, long long hi, long long& value)
    {
        std::string text;
        if (!TakeValue(flag, text))
            return false;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || ptr != text.data() + text.size() || value < lo || value > hi) {
            Error = flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
                    text + "'";
            return false;
        }
        return true;
    }
    /// A whole number from lo to hi, or "auto" (automatic set, value untouched).
    bool TakeIntOrAuto(const std::string& flag, long long lo, long long hi, bool& automatic, int& value)
    {
        if (More() && Peek() == "auto") {
            Take();
            automatic = true;
            return true;
        }
        long long v = 0;
        if (!TakeInt(flag, lo, hi, v)) {
            Error += " (or auto)";
            return false;
        }
        automatic = false;
        value = static_cast<int>(v);
        return true;
    }
    /// A decimal number from lo to hi.
    bool TakeDouble(const std::string& flag, double lo, double hi, double& value)
    {
        std::string text;
        if (!TakeValue(flag, text))
            return false;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) {
            Error = flag + " needs a number from " + FormatNumber(lo) + " to " + FormatNumber(hi) + ", not '" + text + "'";
            return false;
        }
        value = v;
        return true;
    }
    static std::string FormatNumber(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
};

int ColourModeFromName(const std::string& name)
{
    if (name == "auto") return 99;
    if (name == "mono" || name == "gray" || name == "grayscale") return 0;
    if (name == "rgb" || name == "color" || name == "colour") return 1;
    if (name == "rggb") return 8;
    if (name == "grbg") return 9;
    if (name == "gbrg") return 10;
    if (name == "bggr") return 11;
    return -1;
}

bool ParseInt(const std::string& text, long long& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

/// "640x480" into width and height.
bool ParseSize(const std::string& text, int& width, int& height)
{
    const auto x = text.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos || !ParseInt(text.substr(0, x), w) || !ParseInt(text.substr(x + 1), h) || w <= 0 ||
        h <= 0 || w > 100000 || h > 100000)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

/// "X,Y" into two integers (either may be negative).
bool ParsePair(const std::string& text, int& x, int& y)
{
    const auto comma = text.find(',');
    long long a = 0, b = 0;
    if (comma == std::string::npos || !ParseInt(text.substr(0, comma), a) || !ParseInt(text.substr(comma + 1), b) ||
        std::abs(a) > 10000 || std::abs(b) > 10000)
        return false;
    x = static_cast<int>(a);
    y = static_cast<int>(b);
    return true;
}

/// A comma-separated list of limb side names: exactly those sides are switched on.
bool ParseEdgeSides(const std::string& text, std::array<bool, 8>& sides)
{
    static const char* const names[8] = {"topleft", "top", "topright", "left", "right", "bottomleft", "bottom", "bottomright"};
    std::array<bool, 8> chosen{};
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto* it = std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
        if (it == std::end(names))
            return false;
        chosen[static_cast<std::size_t>(it - std::begin(names))] = true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    sides = chosen;
    return true;
}

/// The object's extent over the given frames of reader (unreadable frames say nothing about it).
TObjectExtent ExtentOnFrames(TTinyAvi& reader, const std::vector<int>& frames, const TOptions& options)
{
    const int threshold = options.CogDynamic ? options.CogDynamicThreshold : options.CogThreshold;
    TObjectExtent extent;
    TImgWord plane;
    for (const int f : frames) {
        try {
            if (reader.ReadMonoFrame(f, plane))
                extent.Include(ObjectExtentOnFrame(plane, options.CogDynamic, threshold));
        } catch (const EPixelharvestError&) {
        }
    }
    return extent;
}

/// For --window fit: the object's extent over 16 frames spread through the first queued recording
/// (or image folder), before any analysis, so the window is chosen for the whole recording; with
/// the size of its frames.
TObjectExtent ExtentOfFirstRecording(TPipelineState& state, const TOptions& options, int& frameWidth, int& frameHeight)
{
    TTinyAvi own;
    TTinyAvi* reader = &own;
    if (state.Reader.IsImageSequence() && state.Reader.FolderCount() > 0) {
        if (!state.Reader.SelectFolder(0))
            return {};
        reader = &state.Reader;
    } else if (state.OpenFiles.Count <= 0 ||
               !own.OpenRecording(state.OpenFiles.Items[0].FileName, options.EditMinFrame, options.EditMaxFrame)) {
        return {};
    }
    frameWidth = reader->FrameWidth();
    frameHeight = reader->FrameHeight();
    const int n = reader->FrameCount();
    std::vector<int> spread;
    for (int k = 0; k < 16 && n > 0; ++k)
        spread.push_back(n == 1 ? 0 : static_cast<int>(static_cast<long long>(k) * (n - 1) / 15));
    return ExtentOnFrames(*reader, spread, options);
}

/// The object's extent on the five best usable frames of the analysed recording.
TObjectExtent ExtentOnBestFrames(TPipelineState& state, const TOptions& options)
{
    std::vector<int> best;
    for (std::size_t k = 0; k < 5 && k < state.Frames.Order.size(); ++k)
        if (FrameUsable(state.Frames, state.Frames.Order[k]))
            best.push_back(state.Frames.Order[k]);
    std::lock_guard guard(state.FrameLock);
    return ExtentOnFrames(state.Reader, best, options);
}

/// Alignment points on the analysed recording, as a desktop user would set them after "2) Analyse":
/// loaded from the list, or a grid on the best frame as the frame view shows it. With mapFile, that
/// picture with the points drawn on it is written too. Returns the number of points, -1 on a write
/// failure.
int PlaceAlignmentPoints(TPipelineState& state, const TOptions& options, const std::vector<TAPListEntry>& list,
                         const std::string& mapFile, std::string& how)
{
    TFrames& frames = state.Frames;
    const int best = frames.Order.empty() ? 0 : frames.Order[0];
    PrepareFrame(state, options, best, true, false);
    TPicture picture = RenderFrameWindow(frames.Info[static_cast<std::size_t>(best)], state.Window, frames.ColourMode);
    if (!list.empty()) {
        if (options.ReplaceAPs)
            ClearAlignmentPoints(frames);
        for (const auto& e : list)
            AddAlignmentPoint(frames, state.Window, options.SurfaceMode, e.X, e.Y, false, false,
                              e.Size > 0 ? e.Size : options.APSize);
        how = "loaded";
    } else {
        const TGridPlacement placement = PlaceAPsInGridReported(frames, state.Window, options, picture);
        if (const std::string warning = GridPlacementWarning(placement); !warning.empty())
            state.Log.WriteLog("  " + warning);
        how = "placed in a grid (object peak " + std::to_string(placement.ObjectPeak) + ", \"Min Bright\" " +
              std::to_string(placement.Threshold) + (options.MinBrightAuto ? " automatic)" : ")");
    }
    if (!mapFile.empty()) {
        DrawAlignmentOverlay(picture, frames, state.Window, options);
        std::string error;
        if (!WritePngRgb8(mapFile, picture.Width(), picture.Height(), picture.Rgb().data(), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            state.LastFailure = error;
            return -1;
        }
    }
    return frames.APCount;
}

/// "100,500" into up to four values (the rest 0), each 0..maximum.
bool ParseStackSets(const std::string& text, int maximum, std::array<int, 4>& values)
{
    values = {};
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const auto comma = text.find(',', start);
        long long v = 0;
        if (!ParseInt(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v) || v < 0 ||
            v > maximum)
            return false;
        values[static_cast<std::size_t>(k)] = static_cast<int>(v);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
    return false;
}

/// The run report: stage times as shown, frame and point counts, the files written.
bool WriteReport(const std::string& fileName, const TPipelineState& state, const cli::TTerminalView& view,
                 TRunResult result)
{
    nlohmann::ordered_json report;
    report["result"] = result == TRunResult::Completed ? "completed" : result == TRunResult::Cancelled ? "cancelled" : "halted";
    report["frames"] = state.Frames.Count;
    report["enabled_frames"] = state.Frames.EnabledCount;
    report["unreadable_frames"] = state.Frames.UnreadableCount;
    report["unregistered_frames"] = state.Frames.SurfaceFailedCount;
    report["alignment_points"] = state.Frames.APCount;
    report["reference_frames"] = state.ReferenceCount;
    report["stages"] = nlohmann::ordered_json::array();
    for (const auto& [stage, time] : view.StageTimes())
        report["stages"].push_back({{"stage", stage}, {"time", time}});
    report["files"] = state.WrittenFiles;
    // Names that are not UTF-8 (Linux allows any bytes) are written with replacement characters.
    const std::string json = report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const std::string temporary = TemporaryName(fileName);
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    bool ok = out && std::fputs(json.c_str(), out) >= 0;
    if (out && std::fclose(out) != 0)
        ok = false;
    std::string error;
    if (!CommitTemporary(temporary, fileName, ok, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

/// PSNR and fine-detail error of an image against the sample's truth.
int Compare(TArgs& args)
{
    if (args.Items.size() - args.Next != 2) {
        std::fputs("compare needs IMAGE and TRUTH\n", stderr);
        return 2;
    }
    const std::string imageFile = args.Take(), truthFile = args.Take();
    TImgWordRGB image, truth;
    int channels = 0;
    std::string error;
    auto read = [&](const std::string& file, TImgWordRGB& into) {
        const bool png = file.size() > 4 && file.substr(file.size() - 4) == ".png";
        return png ? ReadPng(file, into, channels, error) : ReadTiff16(file, into, channels, error);
    };
    if (!read(imageFile, image) || !read(truthFile, truth)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto a = image.G.Data.All(), b = truth.G.Data.All();
    const samplegen::TComparison c = samplegen::CompareWithTruth(std::vector<double>(a.begin(), a.end()), image.Width,
                                                                 image.Height, std::vector<double>(b.begin(), b.end()),
                                                                 truth.Width, truth.Height);
    std::printf("%s: PSNR %.2f dB, fine detail %.3f (offset %.2f, %.2f)\n", imageFile.c_str(), c.Psnr, c.Detail,
                c.OffsetX, c.OffsetY);
    return 0;
}

/// The quality proof of a stack of a generated sample.
int Prove(TArgs& args)
{
    // Optional: "--ranking FILE.csv" (an analyse table): the global-shift stack takes the best
    // ranked share of frames, the same frames a stack with global quality used.
    std::string rankingFile;
    std::vector<int> channels{1};  // green unless asked
    std::vector<std::string> rest;
    while (args.More()) {
        std::string a = args.Take();
        if (a == "--ranking") {
            if (!args.TakeValue(a, rankingFile)) {
                std::fprintf(stderr, "%s\n", args.Error.c_str());
                return 2;
            }
        } else if (a == "--channel") {
            std::string name;
            if (!args.TakeValue(a, name)) {
                std::fprintf(stderr, "%s\n", args.Error.c_str());
                return 2;
            }
            if (name == "red" || name == "green" || name == "blue")
                channels = {name == "red" ? 0 : name == "green" ? 1 : 2};
            else if (name == "all")
                channels = {0, 1, 2};
            else {
                std::fprintf(stderr, "--channel takes red, green, blue or all, not '%s'\n", name.c_str());
                return 2;
            }
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 3) {
        std::fputs("prove needs SAMPLE_FOLDER STACK PERCENT [--ranking ANALYSIS.csv]\n", stderr);
        return 2;
    }
    const std::string folder = rest[0], stackFile = rest[1], shareText = rest[2];
    long long share = 0;
    if (!ParseInt(shareText, share) || share < 1 || share > 100) {
        std::fputs("prove needs the stack's share of frames in percent (1..100)\n", stderr);
        return 2;
    }
    std::vector<int> chosen;
    if (!rankingFile.empty()) {
        std::ifstream in(rankingFile);
        std::string line;
        std::vector<std::pair<int, int>> ranked;  // rank, frame
        std::getline(in, line);
        while (std::getline(in, line)) {
            int frame = 0, rank = 0;
            double quality = 0, percent = 0;
            if (std::sscanf(line.c_str(), "%d,%lf,%lf,%d", &frame, &quality, &percent, &rank) == 4)
                ranked.emplace_back(rank, frame);
        }
        if (ranked.empty()) {
            std::fprintf(stderr, "%s holds no analysis table\n", rankingFile.c_str());
            return 1;
        }
        std::sort(ranked.begin(), ranked.end());
        const auto n = static_cast<std::size_t>(std::max(1.0, std::nearbyint(share / 100.0 * static_cast<double>(ranked.size()))));
        for (std::size_t k = 0; k < n && k < ranked.size(); ++k)
            chosen.push_back(ranked[k].second);
    }
    for (int channel : channels) {
    samplegen::TStackProof proof;
    std::string error;
    if (!samplegen::ProveStack(folder, stackFile, static_cast<double>(share), proof, error, chosen, channel)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (channels.size() > 1)
        std::printf("%s channel\n", channel == 0 ? "red" : channel == 1 ? "green" : "blue");
    std::printf("%s\n  stack:                          PSNR %6.2f dB, fine detail %.3f\n"
                "  sharpest single frame (#%d):    PSNR %6.2f dB, fine detail %.3f\n"
                "  global-shift stack of %d frames: PSNR %6.2f dB, fine detail %.3f\n"
                "  gain over the sharpest frame %+.2f dB; over the global stack %+.2f dB, detail %+.3f\n",
                stackFile.c_str(), proof.Stack.Psnr, proof.Stack.Detail, proof.SharpestIndex, proof.SharpestFrame.Psnr,
                proof.SharpestFrame.Detail, proof.GlobalFrames, proof.GlobalStack.Psnr, proof.GlobalStack.Detail,
                proof.Stack.Psnr - proof.SharpestFrame.Psnr, proof.Stack.Psnr - proof.GlobalStack.Psnr,
                proof.Stack.Detail - proof.GlobalStack.Detail);
    }
    return 0;
}

/// The per-frame table of an analysis and the quality graph.
int ReportAnalysis(TPipelineState& state, const std::string& csvFile, const std::string& graphFile, int graphWidth,
                   int graphHeight, bool json)
{
    TFrames& frames = state.Frames;
    const double best = frames.Order.empty() ? 0.0 : frames.Info[static_cast<std::size_t>(frames.Order[0])].Quality;
    const double worst = frames.MinPositiveQuality;
    std::string table = "frame,quality,quality_percent,rank,centre_x,centre_y,duplicate,artifact,enabled,unreadable\n";
    int usable = 0, duplicates = 0, artifacts = 0;
    char line[256];
    nlohmann::ordered_json perFrame = nlohmann::ordered_json::array();
    for (int f = 0; f < frames.Count; ++f) {
        const auto& info = frames.Info[static_cast<std::size_t>(f)];
        const bool artifact = info.Quality == QualityArtifact;
        const bool enabled = frames.Enabled[static_cast<std::size_t>(f)] != 0;
        usable += info.Quality > 0;
        duplicates += info.Duplicate;
        artifacts += artifact;
        const double percent = best > worst ? RelativeQuality(info.Quality, best, worst) : 0.0;
        std::snprintf(line, sizeof line, "%d,%.6g,%.1f,%d,%.2f,%.2f,%d,%d,%d,%d\n", f, info.Quality, percent, info.Rank,
                      info.CentreX, info.CentreY, info.Duplicate ? 1 : 0, artifact ? 1 : 0, enabled ? 1 : 0,
                      info.Unreadable ? 1 : 0);
        table += line;
        if (json)
            perFrame.push_back({{"frame", f},
                                {"quality", info.Quality},
                                {"quality_percent", percent},
                                {"rank", info.Rank},
                                {"centre_x", info.CentreX},
                                {"centre_y", info.CentreY},
                                {"duplicate", info.Duplicate},
                                {"artifact", artifact},
                                {"enabled", enabled},
                                {"unreadable", info.Unreadable}});
    }
    if (json) {
        nlohmann::ordered_json doc;
        doc["frames"] = frames.Count;
        doc["usable"] = usable;
        doc["duplicates"] = duplicates;
        doc["artifacts"] = artifacts;
        doc["unreadable"] = frames.UnreadableCount;
        doc["best_frame"] = frames.Order.empty() ? -1 : frames.Order[0];
        doc["reference_frames"] = state.ReferenceCount;
        doc["per_frame"] = std::move(perFrame);
        std::printf("%s\n", doc.dump(2).c_str());
    }
    if (csvFile.empty()) {
        if (!json)
            std::fputs(table.c_str(), stdout);
    } else {
        const std::string temporary = TemporaryName(csvFile);
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        bool ok = out && std::fputs(table.c_str(), out) >= 0;
        if (out && std::fclose(out) != 0)
            ok = false;
        std::string error;
        if (!CommitTemporary(temporary, csvFile, ok, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::fprintf(stderr,
                 "analysed %d frames: %d usable, %d duplicates, %d with artifacts, %d unreadable; best frame %d; %d "
                 "reference frames\n",
                 frames.Count, usable, duplicates, artifacts, frames.UnreadableCount,
                 frames.Order.empty() ? -1 : frames.Order[0], state.ReferenceCount);
    if (!graphFile.empty()) {
        const TPicture graph = UpdateQualityGraph(frames, graphWidth, graphHeight, 0, false);
        std::string error;
        if (!WritePngRgb8(graphFile, graph.Width(), graph.Height(), graph.Rgb().data(), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

/// What "info" says: the lines a person reads, or with --json one object of the same facts for a
/// script (warnings in a list).
struct TInfoOut {
    bool Json = false;
    nlohmann::ordered_json Doc = nlohmann::ordered_json::object();

    template <typename T>
    void Fact(const std::string& key, const T& value, const std::string& text)
    {
        Doc[key] = value;
        if (!Json)
            std::printf("%s\n", text.c_str());
    }
    void Warning(const std::string& text)
    {
        Doc["warnings"].push_back(text);
        if (!Json)
            std::printf("warning: %s\n", text.c_str());
    }
    int Finish()
    {
        if (Json)
            std::printf("%s\n", Doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return 0;
    }
};

std::string Printed(const char* format, auto... values)
{
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

void PrintColourMode(const TTinyAvi& reader, TInfoOut& out)
{
    const int mode = reader.DetectedColorMode();
    out.Fact("colour_mode", ColourModeName(mode), Printed("colour mode: %s (%d)", ColourModeName(mode), mode));
    if (reader.ColorMeasure() >= 0)
        out.Fact("colour_measure", reader.ColorMeasure(),
                 Printed("colour measure: %.4f (RGB above %.3f)", reader.ColorMeasure(), ColourMeasureThreshold));
}

void PrintFrameFacts(const TTinyAvi& reader, TInfoOut& out)
{
    out.Fact("frame_count", reader.FrameCount(), "frame count: " + std::to_string(reader.FrameCount()));
    out.Doc["width"] = reader.FrameWidth();
    out.Fact("height", reader.FrameHeight(), Printed("frame size: %d x %d", reader.FrameWidth(), reader.FrameHeight()));
}

int Info(TArgs& args)
{
    TInfoOut out;
    std::string file;
    while (args.More()) {
        const std::string a = args.Take();
        if (a == "--json")
            out.Json = true;
        else if (file.empty())
            file = a;
        else {
            std::fprintf(stderr, "info takes one FILE or FOLDER\n");
            return 2;
        }
    }
    if (file.empty()) {
        std::fputs("info needs a FILE\n", stderr);
        return 2;
    }
    TTinyAvi reader;
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        // A folder of images: its kind, frames, frame size and, for FITS, the scale of its first frame.
        if (!reader.AddFolder(file) || !reader.SelectFolder(0)) {
            std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), reader.LastError().c_str());
            return 1;
        }
        out.Fact("image_folder", reader.FolderName(0), "image folder " + reader.FolderName(0));
        out.Fact("kind", reader.CodecName(), "kind: " + reader.CodecName());
        PrintFrameFacts(reader, out);
        out.Fact("source_channels", reader.SourceChannels(), "source channels: " + std::to_string(reader.SourceChannels()));
        PrintColourMode(reader, out);
        const TFitsScale& scale = reader.FitsScaleInUse();
        if (!scale.Unknown)
            out.Fact("fits_scale", nlohmann::ordered_json{{"brightest", scale.Max}, {"shift", scale.Shift}, {"multiplier", scale.Multiplier}},
                     Printed("FITS scale: brightest value %g of the first frame, samples shifted left by %d (x %g)", scale.Max,
                             scale.Shift, scale.Multiplier));
        return out.Finish();
    }
    if (!reader.OpenRecording(file, 0, 999999)) {
        std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), reader.LastError().c_str());
        return 1;
    }
    if (reader.IsAviRecording()) {
        const TAviLayout& a = reader.AviLayout();
        const bool codec = reader.DecodedByCodecLibrary();
        out.Fact("format", "AVI", codec ? "AVI read through the codec library" : "AVI read by our own parser");
        out.Doc["reader"] = codec ? "codec library" : "own parser";
        out.Fact("codec", reader.CodecName(), "codec: " + reader.CodecName());
        if (!codec) {
            const bool topDown = a.TopDown || a.PixelFormat == AviY800 || a.IsYuv || a.PixelFormat == AviMjpg;
            out.Fact("bit_count", a.BitCount, "bit count: " + std::to_string(a.BitCount));
            out.Fact("rows", topDown ? "top row first" : "bottom row first", std::string("rows: ") + (topDown ? "top row first" : "bottom row first"));
            out.Fact("index", a.IndexKind, "index: " + a.IndexKind);
            out.Fact("frame_chunk_bytes", a.FrameSize, Printed("frame chunk: %d bytes", a.FrameSize));
        }
        PrintFrameFacts(reader, out);
        out.Fact("source_channels", reader.SourceChannels(), "source channels: " + std::to_string(reader.SourceChannels()));
        PrintColourMode(reader, out);
        if (reader.IsYuvRecording())
            out.Fact("yuv_range", reader.IsStudioRange() ? "studio" : "full",
                     std::string("YUV range: ") + (reader.IsStudioRange() ? "studio (Y 16..235)" : "full (Y 0..255)"));
        return out.Finish();
    }
    const TSerHeader& h = reader.SerHeaderFields();
    out.Doc["format"] = "SER";
    if (!out.Json)
        std::printf("SER extended information\n");
    nlohmann::ordered_json header = nlohmann::ordered_json::array();
    for (const auto& line : SerInformationLines(h, reader.SerInfo())) {
        header.push_back(line);
        if (!out.Json)
            std::printf("%s\n", line.c_str());
    }
    out.Doc["ser_information"] = header;
    const std::int64_t bytesPerFrame =
        static_cast<std::int64_t>(h.Width) * h.Height * SerChannels(h.ColorId) * (h.PixelDepth > 8 ? 2 : 1);
    const std::int64_t complete = (reader.OpenedFileSize() - SerHeaderSize) / bytesPerFrame;
    PrintFrameFacts(reader, out);
    out.Doc["pixel_depth"] = h.PixelDepth;
    out.Fact("bytes_per_sample", h.PixelDepth > 8 ? 2 : 1,
             Printed("depth: %d bit, %d byte(s) per sample", h.PixelDepth, h.PixelDepth > 8 ? 2 : 1));
    PrintColourMode(reader, out);
    if (h.PixelDepth > 8) {
        const bool msbFirst = (h.LittleEndian == 1) != reader.SerByteOrderCorrected();
        const char* order = msbFirst ? "most significant byte first" : "least significant byte first";
        out.Fact("byte_order", order, std::string("byte order: ") + order);
        if (reader.SerByteOrderCorrected())
            out.Warning(Printed("the header's byte-order flag (%d) does not fit the samples; they are read the other way",
                                h.LittleEndian));
    }
    if (complete < h.FrameCount)
        out.Warning(Printed("the file holds only %lld complete frames of the %d its header promises",
                            static_cast<long long>(std::max<std::int64_t>(complete, 0)), h.FrameCount));
    return out.Finish();
}

int MakeMaster(TArgs& args)
{
    std::string darkFile;
    bool force = false;
    std::vector<std::string> rest;
    while (args.More()) {
        const std::string a = args.Take();
        if (a == "--dark") {
            if (!args.TakeValue(a, darkFile))
                break;
        } else if (a == "--force") {
            force = true;
        } else {
            rest.push_back(a);
        }
    }
    if (!args.Error.empty() || rest.size() != 2) {
        std::fprintf(stderr, "%s\n", args.Error.empty() ? "make-master needs RECORDING OUT.tif" : args.Error.c_str());
        return 2;
    }
    TPipelineState state;
    cli::TTerminalView view(stderr, false);
    std::error_code ec;
    const bool opened = std::filesystem::is_directory(rest[0], ec)
                            ? state.Reader.AddFolder(rest[0]) && state.Reader.SelectFolder(0)
                            : state.Reader.OpenRecording(rest[0], 0, 999999);
    if (!opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", rest[0].c_str(), state.Reader.LastError().c_str());
        return 1;
    }
    std::string error;
    if (!darkFile.empty() && !LoadMaster(state.Calibration, false, darkFile, state.Reader, error)) {
        std::fprintf(stderr, "cannot load the master dark %s: %s\n", darkFile.c_str(), error.c_str());
        return 2;
    }
    CancelFlag = &state.Processing;
    std::signal(SIGINT, OnInterrupt);
    const bool ok = CreateMasterFrame(state, view, rest[1], !darkFile.empty(), force, error);
    std::signal(SIGINT, SIG_DFL);
    CancelFlag = nullptr;
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return Interrupted ? 130 : 1;
    }
    std::printf("wrote %s: the mean of %d frames%s\n", rest[1].c_str(), state.Reader.FrameCount(),
                darkFile.empty() ? "" : " after the master dark");
    return 0;
}

int MakeSample(TArgs& args)
{
    samplegen::TSampleOptions options;
    std::string folder;
    bool force = false;
    while (args.More()) {
        const std::string a = args.Take();
        long long v = 0;
        std::string text;
        if (a == "--width") {
            if (!args.TakeInt(a, 16, 8192, v)) break;
            options.Width = static_cast<int>(v);
        } else if (a == "--height") {
            if (!args.TakeInt(a, 16, 8192, v)) break;
            options.Height = static_cast<int>(v);
        } else if (a == "--frames") {
            if (!args.TakeInt(a, 1, 1000000, v)) break;
            options.Frames = static_cast<int>(v);
        } else if (a == "--bits") {
            if (!args.TakeInt(a, 8, 16, v)) break;
            if (v != 8 && v != 16) {
                args.Error = "--bits takes 8 or 16";
                break;
            }
            options.BitDepth = static_cast<int>(v);
        } else if (a == "--seed") {
            if (!args.TakeInt(a, 0, INT64_MAX, v)) break;
            options.Seed = static_cast<std::uint64_t>(v);
        } else if (a == "--bayer") {
            options.Bayer = true;
        } else if (a == "--rgb") {
            options.Rgb = true;
        } else if (a == "--calibration") {
            options.Calibration = true;
        } else if (a == "--surface") {
            options.Surface = true;
        } else if (a == "--target") {
            if (!args.TakeValue(a, text)) break;
            if (text != "jupiter" && text != "saturn" && text != "mars") {
                args.Error = "--target takes jupiter, saturn or mars";
                break;
            }
            options.Target = text;
        } else if (a == "--drift") {
            if (!args.TakeValue(a, text)) break;
            double dx = 0, dy = 0;
            char tail = 0;
            if (std::sscanf(text.c_str(), "%lf,%lf%c", &dx, &dy, &tail) != 2 || std::abs(dx) > 1000 || std::abs(dy) > 1000) {
                args.Error = "--drift takes DX,DY in pixels over the whole recording (up to 1000)";
                break;
            }
            options.DriftX = dx;
            options.DriftY = dy;
        } else if (a == "--jump") {
            if (!args.TakeValue(a, text)) break;
            int frame = 0;
            double dx = 0, dy = 0;
            char tail = 0;
            if (std::sscanf(text.c_str(), "%d,%lf,%lf%c", &frame, &dx, &dy, &tail) != 3 || frame < 1 ||
                std::abs(dx) > 500 || std::abs(dy) > 500) {
                args.Error = "--jump takes FRAME,DX,DY (frame from 1, shifts up to 500 pixels)";
                break;
            }
            options.JumpFrame = frame;
            options.JumpX = dx;
            options.JumpY = dy;
        } else if (a == "--diffraction") {
            if (!args.TakeDouble(a, 0.1, 10.0, options.DiffractionSigma)) break;
        } else if (a == "--brightness") {
            if (!args.TakeDouble(a, 0.01, 1.2, options.Brightness)) break;
        } else if (a == "--local-amplitude") {
            if (!args.TakeDouble(a, 0.0, 20.0, options.LocalAmplitude)) break;
        } else if (a == "--seeing") {
            if (!args.TakeValue(a, text)) break;
            double lo = 0, hi = 0;
            char tail = 0;
            if (std::sscanf(text.c_str(), "%lf,%lf%c", &lo, &hi, &tail) != 2 || lo < 0 || hi < lo || hi > 20) {
                args.Error = "--seeing takes MIN,MAX in pixels (0..20)";
                break;
            }
            options.SeeingMin = lo;
            options.SeeingMax = hi;
        } else if (a == "--force") {
            force = true;
        } else if (a.rfind("--", 0) == 0) {
            args.Error = "unknown option " + a;
            break;
        } else if (folder.empty()) {
            folder = a;
        } else {
            args.Error = "make-sample takes one folder";
            break;
        }
    }
    if (args.Error.empty() && options.Bayer && options.Rgb)
        args.Error = "--bayer and --rgb exclude each other";
    if (args.Error.empty() && folder.empty())
        args.Error = "make-sample needs a folder";
    if (!args.Error.empty()) {
        std::fprintf(stderr, "%s\n", args.Error.c_str());
        return 2;
    }
    std::string error;
    const bool interactive = ::isatty(::fileno(stderr)) == 1;
    const bool ok = samplegen::WriteSample(options, folder, force,
                                           [&](int done, int total) {
                                               if (interactive)
                                                   std::fprintf(stderr, "\rwriting frames %d/%d", done, total);
                                           },
                                           error);
    if (interactive)
        std::fputs("\n", stderr);
    if (!ok) {
        std::fprintf(stderr, "make-sample failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s/sample.ser with its truth (truth_object.tif, truth_diffraction.tif, truth.csv)\n",
                folder.c_str());
    return 0;
}

int RunPipeline(TArgs& args, bool analyseOnly, const TSwitches& switches)
{
    // The settings file first, so that the flags apply on top of it.
    const TProgramFolders folders = LocateProgramFolders();
    std::string settingsFile = folders.SettingsFolder + "Pixelharvest.ini";
    bool saveSettings = false;
    for (std::size_t k = args.Next; k < args.Items.size(); ++k) {
        if (args.Items[k] == "--settings" && k + 1 < args.Items.size())
            settingsFile = args.Items[k + 1];
        saveSettings = saveSettings || args.Items[k] == "--save-settings";
    }
    TIniFile ini = ReadIniFile(settingsFile);
    TOptions options;
    TSettingsExtras extras;
    LoadSettings(ini, options, extras, ProcessorCount());
    if (!extras.DefaultKernel.empty())
        (void)LoadKernelFile(extras.DefaultKernel, options);
    std::vector<std::string> files;
    bool quiet = false;
    bool windowFit = false;
    bool jsonOut = false;
    bool verbose = false;
    int bufferingMode = extras.BufferingMode;
    std::string csvFile, graphFile, apsFile, apMapFile, reportFile, darkFile, flatFile;
    int graphWidth = 480, graphHeight = 200;
    while (args.More()) {
        const std::string a = args.Take();
        long long v = 0;
        std::string text;
        if (a == "--output-dir") {
            if (!args.TakeValue(a, text)) break;
            options.OutputFolder = text;
        } else if (a == "--first-frame") {
            if (!args.TakeInt(a, 0, INT32_MAX, v)) break;
            options.EditMinFrame = static_cast<int>(v);
        } else if (a == "--last-frame") {
            if (!args.TakeInt(a, 0, INT32_MAX, v)) break;
            options.EditMaxFrame = static_cast<int>(v);
        } else if (a == "--color") {
            if (!args.TakeValue(a, text)) break;
            options.ChosenColorMode = ColourModeFromName(text);
            if (options.ChosenColorMode < 0) {
                args.Error = "--color takes auto, mono, rggb, grbg, gbrg or bggr";
                break;
            }
        } else if (a == "--ser-multiplier") {
            if (!args.TakeInt(a, 0, 65536, v)) break;
            options.SerMultiplier = static_cast<int>(v);
        } else if (a == "--threads") {
            if (!args.TakeInt(a, 1, 1024, v)) break;
            options.ThreadCount = static_cast<int>(v);
        } else if (a == "--surface") {
            options.SurfaceMode = true;
        } else if (a == "--expand" || a == "--crop") {
            options.SurfaceExpand = a == "--expand";
        } else if (a == "--jumpy") {
            options.JumpyRecordings = true;
        } else if (a == "--anchor") {
            int x = 0, y = 0;
            if (!args.TakeValue(a, text) || !ParsePair(text, x, y)) {
                args.Error = "--anchor takes X,Y (binned pixels from the frame centre)";
                break;
            }
            options.AnchorX = x;
            options.AnchorY = y;
        } else if (a == "--anchor-size") {
            if (!args.TakeInt(a, 1, 9, v)) break;
            options.AnchorDivisor = AnchorDivisorForKey(static_cast<int>(v));
        } else if (a == "--window") {
            int w = 0, h = 0;
            if (args.TakeValue(a, text) && text == "fit") {
                windowFit = true;
                continue;
            }
            if (text.empty() || !ParseSize(text, w, h) || w % 8 || h % 8 || w < 96 || w > 2400 || h < 48 || h > 2000) {
                args.Error = "--window takes WxH in multiples of 8, from 96x48 to 2400x2000, or fit";
                break;
            }
            windowFit = false;
            options.TrackWidth = w / 8;
            options.TrackHeight = h / 8;
        } else if (a == "--estimator") {
            if (!args.TakeValue(a, text) || (text != "gradient" && text != "edge")) {
                args.Error = "--estimator takes gradient or edge";
                break;
            }
            options.EdgeQuality = text == "edge";
        } else if (a == "--noise-robust") {
            if (!args.TakeInt(a, 2, 6, v)) break;
            options.GradientScaleControl = static_cast<int>(v);
        } else if (a == "--edge-sides") {
            if (!args.TakeValue(a, text) || !ParseEdgeSides(text, options.EdgeSides)) {
                args.Error = "--edge-sides takes names from topleft, top, topright, left, right, bottomleft, bottom, "
                             "bottomright, separated by commas";
                break;
            }
        } else if (a == "--local" || a == "--global") {
            options.LocalQuality = a == "--local";
        } else if (a == "--vtr") {
            options.VariableTransparency = true;
        } else if (a == "--no-artifacts" || a == "--artifacts") {
            options.DetectArtifacts = a == "--artifacts";
        } else if (a == "--buffering") {
            if (!args.TakeValue(a, text) || (text != "on" && text != "off")) {
                args.Error = "--buffering takes on or off";
                break;
            }
            bufferingMode = text == "on" ? 1 : 0;
        } else if (a == "--reference-frames") {
            if (!args.TakeIntOrAuto(a, 1, 1000000, options.AutoReferenceSize, options.ReferenceCount)) break;
        } else if (analyseOnly && a == "--csv") {
            if (!args.TakeValue(a, csvFile)) break;
        } else if (analyseOnly && a == "--graph") {
            if (!args.TakeValue(a, graphFile)) break;
        } else if (analyseOnly && a == "--graph-size") {
            if (!args.TakeValue(a, text) || !ParseSize(text, graphWidth, graphHeight) || graphWidth < 100 ||
                graphHeight < 60 || graphWidth > 4000 || graphHeight > 4000) {
                args.Error = "--graph-size takes WxH, at least 100x60";
                break;
            }
        } else if (a == "--ap-size") {
            if (!args.TakeInt(a, 20, 400, v)) break;
            options.APSize = static_cast<int>(v);
        } else if (a == "--min-bright") {
            if (!args.TakeIntOrAuto(a, 0, 245, options.MinBrightAuto, options.MinBright)) break;
        } else if (a == "--replace" || a == "--no-replace") {
            options.ReplaceAPs = a == "--replace";
        } else if (a == "--aps") {
            if (!args.TakeValue(a, apsFile)) break;
        } else if (a == "--dark") {
            if (!args.TakeValue(a, darkFile)) break;
        } else if (a == "--flat") {
            if (!args.TakeValue(a, flatFile)) break;
        } else if (a == "--hq-refine") {
            options.HQRefine = true;
        } else if (a == "--frames" || a == "--percent") {
            if (!args.TakeValue(a, text)) break;
            std::array<int, 4> values{};
            if (!ParseStackSets(text, a == "--frames" ? 99999 : 100, values)) {
                args.Error = a + " takes up to four whole numbers separated by commas";
                break;
            }
            (a == "--frames" ? options.StackFrames : options.StackPercents) = values;
        } else if (a == "--format") {
            if (!args.TakeValue(a, text) || (text != "tif" && text != "png")) {
                args.Error = "--format takes tif or png";
                break;
            }
            options.OutputPng = text == "png";
        } else if (a == "--sharpened" || a == "--no-sharpened") {
            options.OutputConvolved = a == "--sharpened";
        } else if (a == "--blend") {
            if (!args.TakeInt(a, 0, 95, v)) break;
            options.BlendSpin = static_cast<int>(v / 5);
        } else if (a == "--normalize") {
            if (!args.TakeInt(a, 5, 100, v)) break;
            options.NormalizeStack = true;
            options.StackBrightness = static_cast<int>(v);
        } else if (a == "--sigma-clip") {
            options.SigmaClipping = true;
        } else if (a == "--subpixel" || a == "--whole-pixel" || a == "--no-subpixel") {
            options.SubPixelStacking = a == "--subpixel";
        } else if (a == "--drizzle") {
            if (!args.TakeValue(a, text)) break;
            if (text != "off" && text != "1.5" && text != "3") {
                args.Error = "--drizzle takes off, 1.5 or 3, not '" + text + "'";
                break;
            }
            options.Drizzle = text == "off" ? 0 : text == "1.5" ? 1 : 2;
        } else if (a == "--resample200") {
            options.Resample200 = true;
        } else if (a == "--folders" || a == "--no-folders") {
            options.SaveInFolders = a == "--folders";
        } else if (a == "--settings") {
            args.Take();
        } else if (a == "--save-settings") {
            // handled before the flags
        } else if (a == "--json" && analyseOnly) {
            jsonOut = true;
        } else if (a == "--prefix") {
            if (!args.TakeValue(a, options.OutputPrefix)) break;
        } else if (a == "--simple-filename") {
            options.SimpleFilename = true;
        } else if (a == "--kernel") {
            if (!args.TakeValue(a, text)) break;
            if (!LoadKernelFile(text, options)) {
                args.Error = "cannot read the kernel file " + text;
                break;
            }
        } else if (a == "--report") {
            if (!args.TakeValue(a, reportFile)) break;
        } else if (analyseOnly && a == "--ap-map") {
            if (!args.TakeValue(a, apMapFile)) break;
        } else if (a == "--quiet") {
            quiet = true;
            verbose = false;
        } else if (a == "--verbose") {
            verbose = true;
            quiet = false;
        } else if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
            args.Error = "unknown option " + a;
            break;
        } else {
            files.push_back(a);
        }
    }
    if (args.Error.empty() && files.empty())
        args.Error = std::string(analyseOnly ? "analyse" : "stack") + " needs a recording";
    int imageFolders = 0, images = 0;
    for (const auto& f : files) {
        std::error_code ec;
        imageFolders += std::filesystem::is_directory(f, ec);
        images += !std::filesystem::is_directory(f, ec) && !ImageKind(f).empty();
    }
    const int videos = static_cast<int>(files.size()) - imageFolders - images;
    if (args.Error.empty() && (imageFolders > 0 || images > 0) && videos > 0)
        args.Error = "give either recordings or image imageFolders and images, not both";
    if (args.Error.empty() && imageFolders > 0 && images > 0)
        args.Error = "give either image imageFolders or loose images, not both";
    if (args.Error.empty() && images > 0) {
        for (const auto& f : files)
            if (std::filesystem::absolute(f).parent_path() != std::filesystem::absolute(files.front()).parent_path())
                args.Error = "loose images must lie in one folder (" + f + ")";
    }
    if (args.Error.empty() && analyseOnly && (videos > 1 || imageFolders > 1))
        args.Error = "analyse takes one recording";
    if (args.Error.empty() && !options.OutputFolder.empty() && !std::filesystem::is_directory(options.OutputFolder))
        args.Error = "the output folder " + options.OutputFolder + " does not exist";
    if (!args.Error.empty()) {
        std::fprintf(stderr, "%s\n", args.Error.c_str());
        return 2;
    }

    // Count the recordings that could not be opened, so that the exit status reports them.
    if (saveSettings) {
        extras.BufferingMode = bufferingMode;
        SaveSettings(ini, options, extras);
        std::string error;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(settingsFile).parent_path(), ec);
        if (!WriteIniFile(settingsFile, ini, error))
            std::fprintf(stderr, "%s\n", error.c_str());
    }

    // The desktop program's hand-overs to viewers and editors are not started from a terminal run
    // (the settings file keeps them).
    options.AfterStackViewer = options.AfterStackEditor = options.AfterStackWavelet = false;

    cli::TTerminalView view(stderr, quiet, verbose);
    TPipelineState state;
    state.Log.Listener = [&view](const std::string& line) { view.PrintLine(line); };
    StartUp(state, LocateProgramFolders(), switches);
    state.Reader.SetSerMultiplier(options.SerMultiplier);
    state.BufferingMode = bufferingMode;
    state.ReferenceCount = options.ReferenceCount;

    if (imageFolders > 0) {
        // Every folder is one recording (the run queues them itself).
        state.Reader.ClearFolders();
        for (const auto& f : files)
            if (!state.Reader.AddFolder(std::filesystem::absolute(f).string()))
                view.RecordingNotOpened(f, state.Reader.LastError());
        if (state.Reader.FolderCount() == 0)
            return 1;
    } else if (images > 0) {
        // Loose images: one recording of those frames, in the order of their names.
        state.Reader.ClearFolders();
        state.Reader.StartFileList(std::filesystem::absolute(files.front()).parent_path().string());
        for (const auto& f : files)
            if (!state.Reader.AddImageFile(std::filesystem::path(f).filename().string()))
                view.PrintLine("ignored " + f + ": not of the kind of the first image");
    } else {
        state.OpenFiles.Items.resize(files.size());
        for (const auto& f : files)
            AddOpenFile(state.OpenFiles, std::filesystem::absolute(f).string(), options.EditMinFrame, options.EditMaxFrame);
    }

    for (const auto& [file, flat] : {std::pair{darkFile, false}, std::pair{flatFile, true}}) {
        std::string error;
        if (!file.empty() && !LoadMaster(state.Calibration, flat, file, state.Reader, error)) {
            std::fprintf(stderr, "cannot load the master %s %s: %s\n", flat ? "flat" : "dark", file.c_str(), error.c_str());
            return 2;
        }
    }

    std::vector<TAPListEntry> apList;
    if (!apsFile.empty()) {
        std::ifstream in(apsFile);
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !ParseAlignmentPointList(text.str(), apList, error)) {
            std::fprintf(stderr, "%s: %s\n", apsFile.c_str(), in ? error.c_str() : "cannot be read");
            return 2;
        }
    }

    if (windowFit && !options.SurfaceMode) {
        int frameWidth = 400, frameHeight = 400;
        const TObjectExtent extent = ExtentOfFirstRecording(state, options, frameWidth, frameHeight);
        const auto [w, h] = WindowFittingObject(extent, frameWidth, frameHeight);
        options.TrackWidth = w / 8;
        options.TrackHeight = h / 8;
        state.Log.WriteLog(extent.Found ? "window " + std::to_string(w) + " x " + std::to_string(h) + " fits the object (about " +
                                              std::to_string(extent.Width()) + " x " + std::to_string(extent.Height()) + " pixels)"
                                        : "no object found for --window fit: window " + std::to_string(w) + " x " +
                                              std::to_string(h));
    }

    CancelFlag = &state.Processing;
    std::signal(SIGINT, OnInterrupt);
    const bool wantPoints = !analyseOnly || !apMapFile.empty();
    TRunResult result = btnAnalyzeClick(state, options, view);
    if (result == TRunResult::Completed && state.Frames.AnalysisDone && !options.SurfaceMode) {
        const std::string warning = WindowCutsObjectWarning(ExtentOnBestFrames(state, options), state.Window);
        if (!warning.empty())
            state.Log.WriteLog("warning: " + warning + "; a larger --window, or --window fit, keeps them");
    }
    if (result == TRunResult::Completed && wantPoints && state.Frames.AnalysisDone) {
        std::string how;
        const int placed = PlaceAlignmentPoints(state, options, apList, apMapFile, how);
        if (!quiet)
            view.PrintLine(std::to_string(placed) + " alignment points " + how);
        if (placed < 0)
            result = TRunResult::Halted;
    }
    if (result == TRunResult::Completed && Interrupted)
        result = TRunResult::Cancelled;
    // The grid comes from the first recording: when it could not be analysed there is nothing to
    // stack with (its failure is already on the screen).
    const bool analysed = state.Frames.AnalysisDone;
    if (result == TRunResult::Completed && !analyseOnly && !analysed)
        view.ReportProblem("Nothing was stacked: " + files.front() + " could not be analysed");
    if (result == TRunResult::Completed && !analyseOnly && analysed)
        result = btnProcessClick(state, options, view);
    std::signal(SIGINT, SIG_DFL);
    CancelFlag = nullptr;

    if (result == TRunResult::Halted) {
        std::fprintf(stderr, "%s\n", state.LastFailure.c_str());
        return 3;
    }
    int status = view.NotOpenedCount() > 0 || view.ProblemCount() > 0 ? 1 : 0;
    if (!reportFile.empty() && !WriteReport(reportFile, state, view, result))
        status = 1;
    if (result == TRunResult::Completed && analyseOnly && state.Frames.Count > 0 && status == 0)
        status = ReportAnalysis(state, csvFile, graphFile, graphWidth, graphHeight, jsonOut);
    ShutDown(state);
    if (result == TRunResult::Cancelled)
        return 130;
    return status;
}

/// "watch DIR [stack options]": every new SER or AVI recording written into DIR is stacked once
/// it is complete, until Ctrl+C.
int Watch(TArgs& args, const TSwitches& switches)
{
    if (!args.More()) {
        std::fputs("watch needs a FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = args.Take();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "%s is not a folder\n", folder.c_str());
        return 2;
    }
    std::vector<std::string> stackArgs;
    double poll = 5.0;
    while (args.More()) {
        const std::string a = args.Take();
        if (a == "--poll") {
            if (!args.TakeDouble(a, 0.05, 60.0, poll)) {
                std::fprintf(stderr, "%s\n", args.Error.c_str());
                return 2;
            }
        } else {
            stackArgs.push_back(a);
        }
    }
    TFolderMonitor monitor;
    monitor.Start(std::filesystem::absolute(folder).string(), std::filesystem::file_time_type::clock::now());
    std::printf("watching %s: every new SER or AVI recording is stacked once its capture has finished (Ctrl+C stops)\n",
                folder.c_str());
    std::fflush(stdout);
    int status = 0;
    while (!Interrupted) {
        std::signal(SIGINT, OnInterrupt);  // a stack run leaves the default handler behind
        monitor.Scan();
        for (std::string next; !Interrupted && !(next = monitor.Next()).empty();) {
            monitor.Taken(next);
            std::printf("stacking %s\n", next.c_str());
            std::fflush(stdout);
            TArgs run;
            run.Items = stackArgs;
            run.Items.push_back(next);
            const int result = RunPipeline(run, false, switches);
            if (result == 130)
                Interrupted = true;
            else if (result == 2)
                return 2;  // the options themselves are wrong: no later recording would fare better
            else if (result != 0)
                status = 1;  // said on the screen; the next recordings are still stacked
            std::signal(SIGINT, OnInterrupt);
        }
        // The poll interval, in short steps so that Ctrl+C is answered at once.
        for (double waited = 0; waited < poll && !Interrupted; waited += 0.05)
            ::usleep(50000);
    }
    std::signal(SIGINT, SIG_DFL);
    std::printf("stopped watching %s\n", folder.c_str());
    return status;
}

/// One entry of a batch list: the recording and, where its stacks would land on another entry's,
/// the prefix that keeps them apart.
struct TBatchEntry {
    std::string File;
    std::string Prefix;
};

/// The entries of a list file (one recording per line; blank lines and lines starting with # are
/// skipped; relative paths are taken from the list's folder), each path once, with prefixes for
/// entries whose stacks would collide: same name in the same output folder (the shared --output-dir,
/// or the recording's own folder). The prefixes depend on the whole list, so that jobs given
/// different slots of it agree.
bool ReadBatchList(const std::string& listFile, bool sharedOutput, std::vector<TBatchEntry>& entries, std::string& error)
{
    std::ifstream in(listFile);
    if (!in) {
        error = "cannot read the list " + listFile;
        return false;
    }
    const std::filesystem::path base = std::filesystem::absolute(listFile).parent_path();
    std::vector<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        std::filesystem::path path(line);
        if (path.is_relative())
            path = base / path;
        const std::string file = path.lexically_normal().string();
        if (std::find(seen.begin(), seen.end(), file) != seen.end())
            continue;
        seen.push_back(file);
        entries.push_back({file, {}});
    }
    // Entries whose stacks share a name and a folder get a prefix: the recording's folder name,
    // then with its extension, then its place in the list, whichever first tells them apart.
    auto key = [&](const TBatchEntry& e) {
        const std::filesystem::path p(e.File);
        return (sharedOutput ? std::string() : p.parent_path().string()) + "/" + p.stem().string();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::size_t> same;
        for (std::size_t j = 0; j < entries.size(); ++j)
            if (key(entries[j]) == key(entries[i]))
                same.push_back(j);
        if (same.size() < 2)
            continue;
        const std::filesystem::path p(entries[i].File);
        auto unique = [&](auto name) {
            for (std::size_t j : same)
                if (j != i && name(std::filesystem::path(entries[j].File)) == name(p))
                    return false;
            return true;
        };
        auto folder = [](const std::filesystem::path& q) { return q.parent_path().filename().string(); };
        auto folderAndKind = [&](const std::filesystem::path& q) { return folder(q) + "_" + q.extension().string().substr(1); };
        entries[i].Prefix = unique(folder)          ? folder(p)
                            : unique(folderAndKind) ? folderAndKind(p)
                                                    : "entry" + std::to_string(i + 1);
    }
    return true;
}

/// "stack --from-list FILE [--jobs-slot K/N] [stack options]": every recording of the list stacked
/// on its own (its own analysis and grid), or with a slot only entries K, K + N, ... (counting from
/// 1), so that N jobs of a scheduler share one list. Exit status: the worst of the runs.
int StackFromList(TArgs& args, const TSwitches& switches)
{
    std::string listFile, userPrefix;
    int slot = 1, slots = 1;
    bool sharedOutput = false;
    std::vector<std::string> stackArgs;
    while (args.More()) {
        const std::string a = args.Take();
        std::string text;
        if (a == "--from-list") {
            if (!args.TakeValue(a, listFile))
                break;
        } else if (a == "--jobs-slot") {
            const auto slash = args.TakeValue(a, text) ? text.find('/') : std::string::npos;
            int k = 0, n = 0;
            if (slash == std::string::npos ||
                std::from_chars(text.data(), text.data() + slash, k).ec != std::errc() ||
                std::from_chars(text.data() + slash + 1, text.data() + text.size(), n).ec != std::errc() || n < 1 ||
                k < 1 || k > n) {
                args.Error = "--jobs-slot takes K/N with 1 <= K <= N";
                break;
            }
            slot = k;
            slots = n;
        } else if (a == "--prefix") {
            if (!args.TakeValue(a, userPrefix))
                break;
        } else {
            sharedOutput = sharedOutput || a == "--output-dir";
            stackArgs.push_back(a);
        }
    }
    std::vector<TBatchEntry> entries;
    if (args.Error.empty() && !ReadBatchList(listFile, sharedOutput, entries, args.Error))
        args.Error = args.Error.empty() ? "cannot read the list " + listFile : args.Error;
    if (!args.Error.empty()) {
        std::fprintf(stderr, "%s\n", args.Error.c_str());
        return 2;
    }
    int status = 0;
    for (std::size_t i = static_cast<std::size_t>(slot - 1); i < entries.size(); i += static_cast<std::size_t>(slots)) {
        const TBatchEntry& e = entries[i];
        std::printf("stacking %zu/%zu %s\n", i + 1, entries.size(), e.File.c_str());
        std::fflush(stdout);
        TArgs run;
        run.Items = stackArgs;
        const std::string prefix = userPrefix.empty() ? e.Prefix : e.Prefix.empty() ? userPrefix : userPrefix + "_" + e.Prefix;
        if (!prefix.empty()) {
            run.Items.push_back("--prefix");
            run.Items.push_back(prefix);
        }
        run.Items.push_back(e.File);
        const int result = RunPipeline(run, false, switches);
        if (result == 130 || result == 2)
            return result;  // interrupted, or options every run would refuse
        status = std::max(status, result);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_TIME, "");
    std::vector<std::string> raw(argv + 1, argv + argc);
    const TSwitches switches = ParseSwitches(raw);
    TArgs args;
    for (const auto& a : raw)
        if (!IsSwitch(a))
            args.Items.push_back(a);

    if (!args.More() || args.Peek() == "--help" || args.Peek() == "-h" || args.Peek() == "help") {
        std::fputs(Usage, args.More() ? stdout : stderr);
        return args.More() ? 0 : 2;
    }
    if (args.Peek() == "--version") {
        std::printf("%s\n", ProgramTitle().c_str());
        return 0;
    }
    ApplyProcessPriority(switches.Priority);

    const std::string command = args.Take();
    try {
        if (command == "info")
            return Info(args);
        if (command == "make-sample")
            return MakeSample(args);
        if (command == "compare")
            return Compare(args);
        if (command == "make-master")
            return MakeMaster(args);
        if (command == "watch")
            return Watch(args, switches);
        if (command == "prove")
            return Prove(args);
        if (command == "stack")
            return std::find(args.Items.begin(), args.Items.end(), "--from-list") != args.Items.end()
                       ? StackFromList(args, switches)
                       : RunPipeline(args, false, switches);
        if (command == "analyse" || command == "analyze")
            return RunPipeline(args, true, switches);
    } catch (const EPixelharvestError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown command '%s'\n%s", command.c_str(), Usage);
    return 2;
}
