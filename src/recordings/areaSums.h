// Sums of an image's values over rectangles from a table of running sums: for searches that try
// many shifts of one square.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "recordings/imageRecords.h"

namespace ph {

/// Sums of an image's values over rectangles, from a table of running sums over the part of it
/// that a search can reach: each sum in four lookups instead of a pass over the square for
/// every shift tried. value(x, y) gives the image's value at a place inside [left, right] x
/// [top, bottom].
class TAreaSums {
public:
    template <typename TValue> TAreaSums(int left, int top, int right, int bottom, TValue value) : Left(left), Top(top)
    {
        Width = std::max(right - left + 1, 0) + 1;
        Height = std::max(bottom - top + 1, 0) + 1;
        // Every place but the first row and column is written below: only those are zeroed (a
        // search of a small square builds many small tables).
        Table = std::make_unique_for_overwrite<std::int64_t[]>(static_cast<std::size_t>(Width) * Height);
        const TPlaneView<std::int64_t> rows(Table.get(), Width, Height, Width);
        std::fill_n(rows[0].data(), Width, 0);
        for (int y = 1; y < Height; ++y) {
            const std::int64_t* above = rows[y - 1].data();
            std::int64_t* row = rows[y].data();
            row[0] = 0;
            std::int64_t running = 0;
            for (int x = 1; x < Width; ++x) {
                running += value(left + x - 1, top + y - 1);
                row[x] = above[x] + running;
            }
        }
    }

    /// The sum over [left, right] x [top, bottom] (inside the table's part).
    [[nodiscard]] std::int64_t operator()(int left, int top, int right, int bottom) const
    {
        const TPlaneView<const std::int64_t> rows(Table.get(), Width, Height, Width);
        auto at = [&](int x, int y) { return rows[y - Top][x - Left]; };
        return at(right + 1, bottom + 1) - at(left, bottom + 1) - at(right + 1, top) + at(left, top);
    }

private:
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::unique_ptr<std::int64_t[]> Table;
};

}  // namespace ph
