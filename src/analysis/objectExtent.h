// How far the object reaches from its centre of gravity, so that a window that cuts it off can be
// reported and a window that holds it can be chosen. Planet mode only: a surface fills the frame.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "recordings/imageRecords.h"
#include "recordings/tinyAvi.h"
#include "run/frames.h"
#include "run/options.h"

namespace ph {

struct TObjectExtent {
    bool Found = false;
    /// Pixels from the centre of gravity to the object's farthest column or row on each side.
    int Left = 0, Right = 0, Up = 0, Down = 0;
    /// Grows this extent to hold other (side by side).
    void Include(const TObjectExtent& other);
    [[nodiscard]] int Width() const { return Left + Right + 1; }
    [[nodiscard]] int Height() const { return Up + Down + 1; }
};

/// The object on one frame: its 4 x 4 binned picture, cells clearly above the background (a tenth
/// of the way from the background level to the peak, at least 3 levels), columns and rows holding
/// at least two such cells (a hot pixel or a noise spike does not count), measured from the
/// centre of gravity as the centre stage finds it (cogThreshold, dynamic as its options).
TObjectExtent ObjectExtentOnFrame(const TImgWord& plane, bool dynamic, int cogThreshold);

/// True when the window placed on the centre of gravity (with the user offset) cuts the object.
bool ObjectReachesWindowEdge(const TObjectExtent& extent, const TFrameWindow& window);

/// A window holding the object with a margin (a tenth of its size, at least 16 pixels each side),
/// in multiples of 8, no smaller than 96 x 48 and no larger than the frame (nor 2400 x 2000).
std::pair<int, int> WindowFittingObject(const TObjectExtent& extent, int frameWidth, int frameHeight);

/// The window grown, where it is smaller, to hold the object as WindowFittingObject does (never
/// shrunk): width and height in multiples of 8, no larger than the frame.
std::pair<int, int> WindowHoldingObject(const TObjectExtent& extent, int width, int height, int frameWidth,
                                        int frameHeight);

/// The object's extent over the given frames of the reader's recording, as the centre stage finds it
/// with the options' background; unreadable frames say nothing.
TObjectExtent ObjectExtentOnFrames(TTinyAvi& reader, const std::vector<int>& frames, const TOptions& options);

/// The same over frames spread through the recording (16, or all when fewer).
TObjectExtent ObjectExtentOnRecording(TTinyAvi& reader, const TOptions& options);

/// The warning for a window that cuts the object (the front end adds how to avoid it); empty when
/// it does not.
std::string WindowCutsObjectWarning(const TObjectExtent& extent, const TFrameWindow& window);

}  // namespace ph
