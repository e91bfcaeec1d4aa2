// An 8-bit RGB picture that the core draws for the front ends (the quality graph, the frame view
// with its alignment points): a few drawing primitives and a small built-in 5 x 7 font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct TColour {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TColour&) const = default;
};

class TPicture {
public:
    TPicture() = default;
    TPicture(int width, int height, TColour background = {});

    [[nodiscard]] int Width() const { return W; }
    [[nodiscard]] int Height() const { return H; }
    /// width * height * 3 bytes, rows top first.
    [[nodiscard]] const std::vector<std::uint8_t>& Rgb() const { return Pixels; }
    /// Row y's width * 3 bytes, for filling whole rows quickly (0 <= y < height).
    [[nodiscard]] std::uint8_t* Row(int y) { return Pixels.data() + static_cast<std::size_t>(y) * W * 3; }

    [[nodiscard]] TColour At(int x, int y) const;
    /// Sets a pixel; outside the picture nothing happens.
    void Set(int x, int y, TColour c);
    /// Fills columns x0..x1, rows y0..y1 (inclusive, clipped).
    void Fill(int x0, int y0, int x1, int y1, TColour c);
    /// A line from (x0, y0) to (x1, y1) drawn with a square pen of the given width.
    void Line(int x0, int y0, int x1, int y1, TColour c, int width = 1);
    /// Text in the built-in 5 x 7 font with its top-left corner at (x, y); 6 pixels per character.
    /// Characters the font lacks are drawn as blanks.
    void Text(int x, int y, const std::string& text, TColour c);

private:
    int W = 0;
    int H = 0;
    std::vector<std::uint8_t> Pixels;
};

}  // namespace ph
