// The analysis records of the recording being processed: one TFrames, one TFrameInformation per
// frame plus one for the reference image, and the frame-window geometry every stage reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/imageRecords.h"
#include "run/alignmentPointList.h"

namespace ph {

/// Quality values with a meaning of their own (higher real values are better).
inline constexpr double QualityNotAnalysed = -1.0;
inline constexpr double QualityDuplicate = -2.0;
inline constexpr double QualityUnreadable = -3.0;  ///< the reader could not deliver the frame
inline constexpr double QualityDisabled = -4.0;
inline constexpr double QualityArtifact = -5.0;

/// The W x H crop placed around each frame's centre. W and H are multiples of 8; they are copied
/// from the size controls at the start of each recording and never change while a stage runs.
struct TFrameWindow {
    int WindowWidth = 400;   ///< W, pixels
    int WindowHeight = 400;  ///< H, pixels
    int WindowSide = 400;    ///< min(W, H)
    int OffsetX = 0;         ///< user offset added to every frame centre before cropping, pixels
    int OffsetY = 0;
    int CogThreshold = 5;   ///< centre-of-gravity background threshold (binned 8-bit levels)
    int GradientScale = 3;  ///< block size of the gradient quality measure, pixels
};

/// The half-resolution form of a frame window used by alignment: (H div 2) x (W div 2) cells, each
/// the sum of the four 10-bit values of a 2 x 2 block, and the mean 10-bit value of the window.
struct TSquareFrame {
    TPlane<std::int32_t> Cells;
    double Mean = 0.0;
};

/// Gradient energy images of a frame window (filled by the quality measure).
struct TContrastImg {
    std::int32_t HalfWidth = 0;       ///< (bw + 1) div 2, bw = W div GradientScale blocks per row
    std::int32_t HalfHeight = 0;      ///< (bh + 1) div 2
    TPlane<float> Map;                ///< energy per 2 x 2 group of blocks, HalfHeight x HalfWidth
    std::vector<float> ColumnEnergy;  ///< per block column, bw entries
    std::vector<float> RowEnergy;     ///< per block row, bh entries
};

/// The spatial scale of the recording's local turbulence, measured on its frames: how far apart two
/// places may lie before their local shifts (the frame's whole shift taken out) stop moving
/// together, and the alignment point size chosen from it.
struct TTurbulenceScale {
    bool Measured = false;
    double Scale = 0.0;   ///< pixels at which the local shifts of two places are half as alike
    bool Beyond = false;  ///< the shifts stay alike over every distance measured (Scale is that distance)
    bool Within = false;  ///< half the likeness is gone before the nearest probes' distance (Scale is that distance)
    double FieldShift = 0.0;  ///< RMS of the local shifts, pixels
    double NoiseShift = 0.0;  ///< RMS error of one probe's measured shift, pixels
    int ProbeSize = 0;        ///< side of the probe squares, pixels
    int Probes = 0;
    int Frames = 0;
    int Size = 0;         ///< the alignment point size chosen
    int LowestSize = 0;   ///< the smallest size whose shifts the object's contrast measures well
    std::string Problem;  ///< why nothing was measured (Measured false)
};

/// What the stages learn about one frame. Entry n (one past the last frame) holds the reference.
struct TFrameInformation {
    TDoubleWordArray Image;  ///< prepared window, value + 1 (0 = outside the recording); may be empty
    TContrastImg Contrast;
    TSquareFrame Square;  ///< half-resolution window while a job aligns the frame; may be empty
    TImgWord Binned;      ///< whole frame binned 4 x 4 to 8-bit levels (0..256); may be empty
    /// Limb profiles for the edge measure; exist only between preparation and quality estimation.
    std::vector<std::uint16_t> ProfileH, ProfileV, ProfileD, ProfileA;
    double ArtifactRatio = 0.0;
    double ArtifactScore = 0.0;
    bool VerticalBlurred = false;
    bool HorizontalBlurred = false;
    std::int32_t Rank = 0;        ///< position in TFrames::Order, 0 = best
    std::int32_t FrameIndex = 0;  ///< own index in TFrames::Info
    double Quality = QualityNotAnalysed;
    bool Analysed = false;  ///< centre of gravity and statistics are valid
    std::int32_t EdgeSides[8] = {};
    double MeanLevel = 0.0;
    double MaxLevel = 0.0;
    bool Empty = false;
    bool Unreadable = false;  ///< the reader could not deliver the frame (truncated file, bad data)
    bool Duplicate = false;
    double DarkLevel = 0.0;
    /// The sky's level around the object on the same scale (planet mode; 0 in surface mode): the
    /// part of the frame's light that thin cloud does not dim.
    double SkyLevel = 0.0;
    std::int32_t BrightCount = 0;
    double CentreX = 0.0;  ///< frame centre, recording pixels
    double CentreY = 0.0;
    bool SurfaceOk = false;
    bool SurfaceFailed = false;   ///< surface stabilisation found no match (it lay on the search border)
    bool ContrastStored = false;  ///< Contrast.Map went to the state's contrast store with the window
    double SurfaceShiftX = 0.0;   ///< surface stabilisation shift relative to frame 0, pixels
    double SurfaceShiftY = 0.0;
    std::int32_t LastRow = 0;
    std::int32_t LastColumn = 0;
    /// Geometry the Image was prepared for; all four zero = nothing prepared.
    std::int32_t PreparedWidth = 0;
    std::int32_t PreparedHeight = 0;
    std::int32_t PreparedOffsetX = 0;
    std::int32_t PreparedOffsetY = 0;
};

/// The analysis of the current recording. Survives the end of a run so that stacking after an
/// analysis-only run reuses it.
struct TFrames {
    std::vector<TFrameInformation> Info;  ///< Count + 1 entries once a recording is analysed
    bool Loaded = false;                  ///< a recording is open
    std::int32_t Count = 0;               ///< frames of the current recording
    std::vector<std::uint8_t> Enabled;    ///< per frame: takes part in analysis and stacking
    std::int32_t EnabledCount = 0;
    std::int32_t UnreadableCount = 0;     ///< frames of this recording the reader could not deliver
    std::int32_t SurfaceFailedCount = 0;  ///< frames surface stabilisation could not register
    double MaxShiftX = 0.0, MinShiftX = 0.0, MaxShiftY = 0.0, MinShiftY = 0.0;
    double MinPositiveQuality = 0.0;
    std::int32_t FirstFrame = 0;  ///< range of the recording being processed, inclusive
    std::int32_t LastFrame = 0;
    std::int32_t CommonLeft = 0, CommonTop = 0, CommonWidth = 0, CommonHeight = 0;
    /// Surface mode: the part of the window that at least half of the registered frames show
    /// (window pixels, inclusive); empty (Right < Left) before stabilisation.
    TRect HalfShown{0, 0, -1, -1};
    std::int32_t EdgeSideCount = 1;
    bool AnalysisDone = false;  ///< qualities and ranking belong to the current settings
    std::int32_t ColourMode = 0;
    std::int32_t LastGoodSurfaceFrame = 0;
    bool StabilisationDone = false;
    std::vector<std::int32_t> Order;  ///< frame indices best first; empty before ranking
    TSquareFrame Reference;           ///< half-resolution reference image
    std::int32_t APCount = 0;         ///< number of alignment points
    TTurbulenceScale Turbulence;      ///< measured after the ranking when the point size is automatic
    /// The way the last pass over the whole recording went (analysis, alignment). Each such pass
    /// goes the other way, so that it starts on the frames the page cache still holds from the one
    /// before: a recording larger than memory is then read from the disk far less than once a pass.
    /// True after a fresh analysis (the first pass goes forward).
    bool LastPassBackward = true;
    std::vector<TAlignmentPoint> APs = std::vector<TAlignmentPoint>(1);  ///< slot 0 and the APs 1..APCount

    /// Info of frame f (0 <= f <= Count, f == Count being the reference).
    TFrameInformation& Frame(int f)
    {
        PH_ASSERT(f >= 0 && static_cast<std::size_t>(f) < Info.size());
        return Info[f];
    }
    const TFrameInformation& Frame(int f) const
    {
        PH_ASSERT(f >= 0 && static_cast<std::size_t>(f) < Info.size());
        return Info[f];
    }
    /// Alignment point i (0 <= i <= APCount, 0 being the frame alignment area).
    TAlignmentPoint& AP(int i)
    {
        PH_ASSERT(i >= 0 && static_cast<std::size_t>(i) < APs.size());
        return APs[i];
    }
    const TAlignmentPoint& AP(int i) const
    {
        PH_ASSERT(i >= 0 && static_cast<std::size_t>(i) < APs.size());
        return APs[i];
    }
};

/// Enables every one of count frames.
void EnableAllFrames(TFrames& frames, int count);

/// Whether frame f takes part in ranking, reference and stacking: enabled by the user, readable and
/// (surface mode) registered.
bool FrameUsable(const TFrames& frames, int f);
/// Per frame: 1 where FrameUsable.
std::vector<std::uint8_t> UsableFrames(const TFrames& frames);
/// Counts the frames found unreadable into UnreadableCount and returns it.
int CountUnreadableFrames(TFrames& frames);
/// Counts the enabled, readable frames that surface stabilisation could not register into
/// SurfaceFailedCount and returns it.
int CountSurfaceFailures(TFrames& frames);

/// Fresh analysis of a recording of count frames: Order and Info re-created, every frame
/// unanalysed with nothing prepared.
void ResetAnalysis(TFrames& frames, int count);

}  // namespace ph
