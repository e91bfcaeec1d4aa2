// What a written stack records about itself: when its frames were taken, how many it combines,
// where they came from and how they were stacked. Formats with a header (FITS) carry all of it;
// names by time use the mid-time.
#pragma once

#include <string>
#include <vector>

#include "recordings/captureTimes.h"

namespace ph {

/// Where the red and blue planes of a colour stack lay against the green one (atmospheric
/// dispersion): a plane whose content lies at p + offset in it shows what the green plane shows at p,
/// in the pixels of the stack's grid as measured, and of the recording once reported with a stack.
/// Shifted: the plane was moved back by its offset.
struct TPlaneOffset {
    double X = 0.0;
    double Y = 0.0;
    bool Shifted = false;
};
struct TPlaneOffsets {
    bool Measured = false;
    TPlaneOffset Red, Blue;
    std::string Problem;  ///< why nothing was measured, when a colour stack was tried
};

struct TStackFacts {
    /// The stacked frames' times: first, last and mean over every (frame, point) pair stacked, so
    /// that frames a point stacks that another does not count as often as they are stacked. Unknown
    /// when the frames carry no times.
    TTimeSpan Times;
    /// The recording's start from its header (ticks, 0 when not known): used only when the frames
    /// carry no times.
    std::int64_t RecordingStart = 0;
    int FramesCombined = 0;  ///< frames stacked at every point (the stack set's count)
    std::string Recording;   ///< the recording's file (or folder) name
    std::string Camera;      ///< the recording's camera, telescope and observer, where it names them
    std::string Telescope;
    std::string Observer;
    std::vector<std::string> History;  ///< how the stack was made, one line each
    TPlaneOffsets PlaneOffsets;        ///< colour stacks: the planes' offsets against green

    /// The time that stands for the stack: the frames' mean time, else the recording's start;
    /// 0 when neither is known.
    [[nodiscard]] std::int64_t MidTime() const { return Times.Known() ? Times.Mean : RecordingStart; }
};

}  // namespace ph
