/*
 * Draws the recording's frame qualities as two curves over a grid, one in recording order and one
 * in the order of frames.Order. UpdateQualityGraph takes the scale from the first ranked frame and
 * MinPositiveQuality, then either has DrawQualityGraph paint the curves or writes a message and
 * clears AnalysisDone.
 */
#include "analysis/qualityGraph.h"

#include <cmath>

namespace ph {

namespace {

constexpr TColour Background{240, 240, 240};
constexpr TColour GridColour{150, 150, 250};
constexpr TColour Blue{0, 0, 255};
constexpr TColour Silver{192, 192, 192};
constexpr TColour Green{0, 128, 0};
constexpr TColour Red{255, 0, 0};
constexpr TColour Gray{128, 128, 128};
constexpr TColour Black{0, 0, 0};

/// A polyline with the pen state of the original drawing: a current point, a colour and a width.
struct TPen {
    TPicture& Picture;
    int X = 0, Y = 0;
    TColour Colour;
    int Width = 1;
    void MoveTo(int x, int y)
    {
        X = x;
        Y = y;
    }
    void LineTo(int x, int y)
    {
        Picture.Line(X, Y, x, y, Colour, Width);
        MoveTo(x, y);
    }
};

}  // namespace

// Here a is the bottom row and b the right-hand column, not sizes. The caller must ensure best >
// worst, since the scale divides by their difference.
void DrawQualityGraph(TPicture& picture, int a, int b, int position, double best, double worst, const TFrames& frames,
                      bool sortedMode)
{
    const int n = frames.Count;
    // The ranked curve reads Order[k] for each k below n, so a shorter Order must not get past
    // here.
    if (n <= 0 || static_cast<int>(frames.Order.size()) < n)
        return;
    picture.Fill(0, 0, b, a, Background);
    for (int i = 0; i <= 4; ++i) {
        const int y = static_cast<int>(std::nearbyint(i * a / 4.0));
        picture.Line(0, y, b, y, GridColour, 1);
    }
    for (int i = 0; i <= 4; ++i) {
        const int x = static_cast<int>(std::nearbyint(i * b / 4.0));
        picture.Line(x, 0, x, a, GridColour, 3);
    }
    picture.Line(0, a / 2, b, a / 2, Blue, 1);

    // Maps worst to 0 and best to a, rounding halves up: with a = 200, worst = 10 and best = 30, a
    // quality of 25 gives 150, drawn at y = 50. A level turns negative only when more than half a
    // pixel below worst.
    auto level = [&](int frame) {
        const double q = frames.Frame(frame).Quality;
        return static_cast<int>(std::floor(a * (q - worst) / (best - worst) + 0.5));
    };
    // The product is widened before dividing so that long recordings cannot overflow int.
    auto xOf = [&](int k) { return static_cast<int>(static_cast<long long>(b) * k / n); };

    // A curve, with a marker at k = position in markerColour when withMarker; rejected frames (below
    // the bottom edge) turn the pen thick and red when flagRejected.
    auto curve = [&](TColour colour, bool withMarker, TColour markerColour, bool byRank, bool flagRejected) {
        TPen pen{picture, 0, 0, colour, 1};
        bool rejectedTail = false;
        for (int k = 0; k < n; ++k) {
            const int frame = byRank ? frames.Order[k] : k;
            const int l = level(frame);
            const int x = xOf(k);
            const int y = rejectedTail ? a - 2 : a - l;
            pen.LineTo(x, y);
            // The tail flag is never reset, so this relies on ranks running from best to worst;
            // later points lie flat at a - 2, just inside the bottom edge.
            if (flagRejected && l < 0 && !rejectedTail) {
                rejectedTail = true;
                pen.Colour = Red;
                pen.Width = 3;
            }
            if (withMarker && k == position) {
                pen.Colour = markerColour;
                pen.Width = 3;
                pen.MoveTo(x, 0);
                pen.LineTo(x, a);
                pen.Width = 1;
                pen.Colour = markerColour == Black ? colour : markerColour;
                // Returns the pen to the curve's point, or the next segment would start at the
                // marker's foot.
                pen.MoveTo(x, a - l);
            }
        }
    };
    // The later curve covers the earlier one and carries the marker, so position is a rank in
    // sorted mode and a frame index otherwise.
    if (sortedMode) {
        curve(Silver, false, Silver, false, false);
        curve(Green, true, Green, true, true);
    } else {
        curve(Green, false, Green, true, false);
        curve(Gray, true, Black, false, false);
    }
    picture.Text(b - 30, a / 2 - 8, "50%", Blue);
}

TPicture UpdateQualityGraph(TFrames& frames, int width, int height, int position, bool sortedMode)
{
    TPicture picture(width, height, TColour{255, 255, 255});
    const double best = frames.Order.empty() ? 0.0 : frames.Frame(frames.Order[0]).Quality;
    const double worst = frames.MinPositiveQuality;
    // Equal best and worst also take the message branch, which avoids a division by zero.
    if (!frames.Order.empty() && best > worst) {
        DrawQualityGraph(picture, height - 1, width - 1, position, best, worst, frames, sortedMode);
        picture.Text(80, 0, "Quality Graph", Black);
    } else {
        picture.Text(10, 20, "Quality Graph - All frames were rejected", Black);
        picture.Text(10, 40, "Try cropping the image size more!", Black);
        frames.AnalysisDone = false;
    }
    return picture;
}

}  // namespace ph
