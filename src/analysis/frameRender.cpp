/*
 * Turns a prepared window into an 8-bit picture, draws the alignment marks over it and words the
 * text lines that go with it. The two renderers share a layout, window pixel (j, i) at picture
 * pixel (j, i), which is what lets the overlay work in window coordinates without any scaling. A
 * picture is therefore rendered first and then passed to the overlay, which paints into it in
 * place. The text lines are built apart from the picture, from the frame records and their
 * ranking. Nothing here changes a frame record.
 */
#include "analysis/frameRender.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/ranking.h"
#include "analysis/surfaceStabilisation.h"

namespace ph {

namespace {

constexpr TColour Outside{150, 0, 0};

void DrawRectangle(TPicture& p, const TRect& r, TColour c)
{
    p.Line(r.Left, r.Top, r.Right, r.Top, c);
    p.Line(r.Right, r.Top, r.Right, r.Bottom, c);
    p.Line(r.Right, r.Bottom, r.Left, r.Bottom, c);
    p.Line(r.Left, r.Bottom, r.Left, r.Top, c);
}

void DiagonalCross(TPicture& p, int x, int y, int half, TColour c)
{
    p.Line(x - half, y - half, x + half, y + half, c);
    p.Line(x - half, y + half, x + half, y - half, c);
}

void Cross(TPicture& p, int x, int y, int half, TColour c)
{
    p.Line(x - half, y, x + half, y, c);
    p.Line(x, y - half, x, y + half, c);
}

/// Channel (0 red, 1 green, 2 blue) of the Bayer site at absolute position (x, y).
int BayerChannel(int colourMode, int x, int y)
{
    const int site = (y & 1) * 2 + (x & 1);  // 0 even row even column, 1 even odd, 2 odd even, 3 odd odd
    static const int patterns[4][4] = {
        {0, 1, 1, 2},  // RGGB
        {1, 0, 2, 1},  // GRBG
        {1, 2, 0, 1},  // GBRG
        {2, 1, 1, 0},  // BGGR
    };
    // The rows follow modes 8 to 11 in order, and the clamp keeps the index inside the table for
    // any other mode. Mode 9 at (1, 0) is site 1 of the second row, so channel 0, red.
    return patterns[std::clamp(colourMode - 8, 0, 3)][site];
}

void SetChannel(TPicture& p, int x, int y, int channel, std::uint8_t v)
{
    // Read, change one channel, write back: a preview pixel collects its three channels from
    // different sites, so the two already there must survive.
    TColour c = p.At(x, y);
    (channel == 0 ? c.R : channel == 1 ? c.G : c.B) = v;
    p.Set(x, y, c);
}

}  // namespace

TPicture RenderFrameWindow(const TFrameInformation& info, const TFrameWindow& window, int colourMode,
                           std::string* description)
{
    const int w = info.Image.Width(), h = info.Image.Height();
    TPicture picture(std::max(250, window.WindowWidth), std::max(250, window.WindowHeight), TColour{128, 128, 128});
    const bool bayer = colourMode >= 8 && colourMode <= 11;
    if (description) {
        static const char* const names[4] = {"bayer rggb", "bayer grbg", "bayer gbrg", "bayer bggr"};
        *description = bayer ? names[colourMode - 8] : "gray";
    }
    if (!bayer) {
        // The loop below writes through a raw row pointer, so the window is clipped to the picture
        // first.
        const int rows = std::min(h, picture.Height()), columns = std::min(w, picture.Width());
        for (int i = 0; i < rows; ++i) {
            const std::uint16_t* source = info.Image[i].data();
            std::uint8_t* target = picture.Row(i);
            for (int j = 0; j < columns; ++j, target += 3) {
                const std::uint16_t v = source[j];
                const auto g = static_cast<std::uint8_t>(v >> 8);
                // The test is on the 16-bit value, not on the high byte. Recorded black is stored
                // as 1 and gives g = 0, yet it lies inside the recording and must stay black; a
                // stored 0 alone means outside.
                target[0] = v == 0 ? Outside.R : g;
                target[1] = v == 0 ? Outside.G : g;
                target[2] = v == 0 ? Outside.B : g;
            }
        }
        return picture;
    }
    // A quick colour preview of the raw mosaic: each value goes into its site's channel and is
    // spread to the neighbours that lack that channel.
    const int x0 = static_cast<int>(std::floor(info.CentreX + 0.5)) + window.OffsetX - window.WindowWidth / 2;
    // The origin is in recording coordinates because the Bayer pattern is fixed to the recording,
    // not to the window. An origin off by one pixel would put values into the wrong channels.
    const int y0 = static_cast<int>(std::floor(info.CentreY + 0.5)) + window.OffsetY - window.WindowHeight / 2;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const std::uint16_t v = info.Image[i][j];
            if (v == 0)
                continue;
            const int channel = BayerChannel(colourMode, x0 + j, y0 + i);
            const auto value = static_cast<std::uint8_t>(v >> 8);
            SetChannel(picture, j, i, channel, value);
            // Sites alternate along a row, so the left neighbour lacks this channel. Red and blue
            // also skip every second row and so fill the row above as well, while green occurs in
            // each row and needs no such copy. With RGGB at an even origin, the red at (2, 2)
            // fills columns 1 to 2 of rows 1 to 2.
            if (j >= 1) {
                SetChannel(picture, j - 1, i, channel, value);
                if (channel != 1 && i >= 1) {
                    SetChannel(picture, j, i - 1, channel, value);
                    SetChannel(picture, j - 1, i - 1, channel, value);
                }
            }
        }
    // A second pass, since the spreading above can write a channel into a neighbour that lies
    // outside the recording; painting these pixels last covers that.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            if (info.Image[i][j] == 0)
                picture.Set(j, i, Outside);
    return picture;
}

// The window's Image gives just the size here; the colours are read from the frame at the window's
// recomputed position, and outside is decided by the frame's bounds instead of by zeros. The
// centre and offsets must therefore still be those the window was cut for.
TPicture RenderColourWindow(const TImgWordRGB& frame, const TFrameInformation& info, const TFrameWindow& window)
{
    const int w = info.Image.Width(), h = info.Image.Height();
    TPicture picture(std::max(250, window.WindowWidth), std::max(250, window.WindowHeight), TColour{128, 128, 128});
    // Halves round up: centre 100.5, offset 4 and width 64 give 101 + 4 - 32 = 73.
    const int x0 = static_cast<int>(std::floor(info.CentreX + 0.5)) + window.OffsetX - window.WindowWidth / 2;
    const int y0 = static_cast<int>(std::floor(info.CentreY + 0.5)) + window.OffsetY - window.WindowHeight / 2;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const int x = x0 + j, y = y0 + i;
            if (x < 0 || y < 0 || x >= frame.Width || y >= frame.Height) {
                picture.Set(j, i, Outside);
                continue;
            }
            picture.Set(j, i,
                        TColour{static_cast<std::uint8_t>(frame.R.Data[y][x] >> 8),
                                static_cast<std::uint8_t>(frame.G.Data[y][x] >> 8),
                                static_cast<std::uint8_t>(frame.B.Data[y][x] >> 8)});
        }
    return picture;
}

TRect AnchorSquare(const TFrameWindow& window, const TOptions& options)
{
    const int w = window.WindowWidth, h = window.WindowHeight;
    // Keeps a divisor of 0 or less from dividing by zero or turning the square inside out.
    const int divisor = std::max(options.AnchorDivisor, 1);
    const int hx = std::min(w / divisor, 320), hy = std::min(h / divisor, 320);
    // For an 800 x 600 window, divisor 4, AnchorX 10 and AnchorY 0, the half sides are 200 and 150
    // and the centre is (440, 300), so the square spans 240..640 by 150..450.
    const int cx = w / 2 + 4 * options.AnchorX, cy = h / 2 + 4 * options.AnchorY;
    return {cx - hx, cy - hy, cx + hx, cy + hy};
}

void DrawAlignmentOverlay(TPicture& picture, const TFrames& frames, const TFrameWindow& window, const TOptions& options,
                          bool anchorOnly)
{
    const int w = window.WindowWidth, h = window.WindowHeight;
    if (options.SurfaceMode && !frames.StabilisationDone) {
        const TRect anchor = AnchorSquare(window, options);
        const TColour green{0, 200, 50};
        DrawRectangle(picture, anchor, green);
        DiagonalCross(picture, (anchor.Left + anchor.Right) / 2, (anchor.Top + anchor.Bottom) / 2, 4, green);
    }
    if (anchorOnly)
        return;
    if (options.SurfaceMode && frames.StabilisationDone)
        DrawRectangle(picture, ValidArea(frames, window, true, 0), TColour{255, 0, 0});
    for (int k = 1; k <= frames.APCount; ++k) {
        const TAlignmentPoint& ap = frames.AP(k);
        // Later points are drawn brighter: the last one gets 200 + 55 = 255, the first of 100 gets
        // 200 / 10 + 55 = 75. The sum cannot pass 255, so the remainder leaves it unchanged.
        const int g = (static_cast<int>(std::nearbyint(200.0 / std::sqrt(frames.APCount - k + 1.0))) + 55) % 256;
        DrawRectangle(picture, ap.Rect, TColour{0, static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g)});
        const int cx = (ap.Rect.Left + ap.Rect.Right) / 2, cy = (ap.Rect.Top + ap.Rect.Bottom) / 2;
        // Drawn before the shifts, so a shift that rounds to zero shows as a yellow dot on the red
        // centre.
        DiagonalCross(picture, cx, cy, 1, TColour{255, 0, 0});
        // Every frame's measured shift (the shifts are kept for the frames aligned there).
        for (const TAPShift& s : ap.Shifts)
            if (s.Valid)
                picture.Set(static_cast<int>(std::nearbyint(cx + s.ShiftX)),
                            static_cast<int>(std::nearbyint(cy + s.ShiftY)), TColour{255, 255, 0});
    }
    if (!options.SurfaceMode) {
        Cross(picture, w / 2, h / 2, 6, TColour{255, 255, 255});
        // The window is cut around the centre plus the offset, so the object's centre lies at
        // minus the offset from the middle: width 400 and OffsetX 20 put it at 180.
        Cross(picture, w / 2 - window.OffsetX, h / 2 - window.OffsetY, 4, TColour{255, 255, 0});
    }
}

namespace {

std::string OneDecimal(double v)
{
    // snprintf cuts a longer number to fit and still ends the string.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

TFrameDetails FrameDetails(const TFrames& frames, int frame, int position, int maximum, bool sortedDetails,
                           const std::string& description, const std::string& codecMarker)
{
    TFrameDetails d;
    d.Description = description + codecMarker;
    // An index outside the records leaves just the description filled in.
    if (frame < 0 || static_cast<std::size_t>(frame) >= frames.Info.size())
        return d;
    const TFrameInformation& info = frames.Frame(frame);
    d.BrightnessLine = "brightness: " + OneDecimal(info.MaxLevel);
    // The check for an empty Order also guards the read of its first entry below.
    const bool ranked = sortedDetails && frames.AnalysisDone && !frames.Order.empty();
    if (!ranked) {
        d.FrameLine = "frame # " + std::to_string(frame + 1) + "/" + std::to_string(maximum + 1);
        d.QualityLine = "quality:" + OneDecimal(info.Quality);
        return d;
    }
    // A one-frame recording is all of itself.
    const double percent = maximum > 0 ? 100.0 * position / maximum : 100.0;
    // Indices count from 0 and are shown from 1: position 6 of maximum 59 holding frame 11 reads
    // "frame % 10.2 (7/60) #12", as 600 / 59 is 10.17.
    d.FrameLine = "frame % " + OneDecimal(percent) + " (" + std::to_string(position + 1) + "/" +
        std::to_string(maximum + 1) + ") #" + std::to_string(frame + 1);
    // The first frame in Order is the reference for the percentage. When its quality does not
    // exceed the smallest positive one there is no range to place a frame in, and 0 is shown.
    const double best = frames.Frame(frames.Order[0]).Quality;
    const double relative =
        best > frames.MinPositiveQuality ? RelativeQuality(info.Quality, best, frames.MinPositiveQuality) : 0.0;
    d.QualityLine = "quality % " + OneDecimal(relative) + "  (" + OneDecimal(info.Quality) + ")";
    return d;
}

}  // namespace ph
