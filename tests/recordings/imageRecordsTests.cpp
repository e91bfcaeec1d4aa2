/*
 * Checks the image planes and the helpers around them: resizing, views, copies, conversion to 16
 * bits, byte swapping, stack set-up, the large blocks behind big planes and the invariant checks.
 * Several tests start from Numbered, whose samples tell their own position, so a mixed-up row or
 * stride shows as a wrong number. The large-block and invariant tests touch state that outlives a
 * single plane or test, so they compare against a count taken first, or clear the remembered
 * failure before and after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recordings/imageRecords.h"

namespace ph {
namespace {

// Sample (x, y) holds 10 * y + x + 1, so (3, 1) gives 14. Values start at 1 so that a zeroed
// sample cannot pass for a kept one, and they all differ as long as the width is at most 10.
TImgWord Numbered(int w, int h)
{
    TImgWord img;
    SetImageSize(img, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.Data[y][x] = static_cast<std::uint16_t>(10 * y + x + 1);
    return img;
}

TEST(SetImageSize, ResizeKeepsTheOverlapAndZeroesNewSamples)
{
    TImgWord img = Numbered(4, 3);
    // The width grows while the height shrinks, so row 1 has to move from sample 4 of the block to
    // sample 6. Keeping the old samples where they lie would put them in the wrong columns.
    SetImageSize(img, 6, 2);
    ASSERT_EQ(img.Width, 6);
    ASSERT_EQ(img.Height, 2);
    ASSERT_EQ(img.Data.size(), 2u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(img.Data[y][x], 10 * y + x + 1) << x << "," << y;
        EXPECT_EQ(img.Data[y][4], 0);
        EXPECT_EQ(img.Data[y][5], 0);
    }
    // Growing in height only keeps every row and appends zero rows.
    SetImageSize(img, 6, 4);
    EXPECT_EQ(img.Data[1][3], 14);
    EXPECT_EQ(img.Data[3][0], 0);
}

TEST(PlaneView, RectanglesAndRectanglesOfThemAddressThePlanesSamples)
{
    TImgWord img = Numbered(7, 5);
    const TDoubleWordArray& plane = img.Data;
    struct TCase {
        int Left, Top, Width, Height;
    };
    for (const TCase& c : {TCase{0, 0, 7, 5}, TCase{2, 1, 3, 4}, TCase{6, 4, 1, 1}, TCase{1, 3, 5, 2}}) {
        const TPlaneView<const std::uint16_t> view = plane.View(c.Left, c.Top, c.Width, c.Height);
        ASSERT_EQ(view.Width(), c.Width);
        ASSERT_EQ(view.Height(), c.Height);
        // The stride is the plane's width, not the view's: stepping by c.Width would drift into
        // the wrong columns from the second row on.
        ASSERT_EQ(view.Stride(), 7);
        for (int y = 0; y < c.Height; ++y) {
            ASSERT_EQ(view[y].size(), static_cast<std::size_t>(c.Width));
            for (int x = 0; x < c.Width; ++x) {
                EXPECT_EQ(view[y][x], plane.At(c.Left + x, c.Top + y))
                    << c.Left << "," << c.Top << " at " << x << "," << y;
                EXPECT_EQ(&view.At(x, y), &plane[c.Top + y][c.Left + x]);
            }
        }
    }
    // A rectangle of a rectangle, and writes through a view land in the plane.
    const TPlaneView<std::uint16_t> inner = img.Data.View(1, 1, 5, 3).Crop(2, 1, 2, 2);
    // The origins add up: (1, 1) plus (2, 1) puts inner's corner at column 3, row 2, so its (1, 1)
    // is column 4, row 3 of the plane.
    inner.At(1, 1) = 999;
    EXPECT_EQ(img.Data[3][4], 999);
    EXPECT_EQ(inner[0][0], img.Data.At(3, 2));
    // Rows of any integer type pick the same row.
    EXPECT_EQ(img.Data[2].data(), img.Data[std::size_t{2}].data());
    EXPECT_EQ(img.Data[2].data(), img.Data[2L].data());
}

TEST(PlaneView, ViewsARowAfterRowVector)
{
    std::vector<int> samples(12);
    for (int k = 0; k < 12; ++k)
        samples[k] = k;
    const auto rows = PlaneView(samples, 4, 3);
    EXPECT_EQ(rows[2][1], 9);
    rows[1][3] = -1;
    EXPECT_EQ(samples[7], -1);
    const std::vector<int>& fixed = samples;
    // A const vector gives a view of const samples. At takes x before y while the brackets take
    // the row first, so At(3, 1) and [1][3] both mean sample 1 * 4 + 3 = 7.
    const TPlaneView<const int> read = PlaneView(fixed, 4, 3);
    EXPECT_EQ(read.At(3, 1), -1);
}

TEST(SetImageSize, SameSizeKeepsTheBufferAndZeroReleasesIt)
{
    TImgWord img = Numbered(8, 5);
    const std::uint16_t* before = img.Data.data();
    SetImageSize(img, 8, 5);
    EXPECT_EQ(img.Data.data(), before);
    EXPECT_EQ(img.Data[4][7], 48);

    // One zero side empties the image: the height is set to 0 as well, not left at 7.
    SetImageSize(img, 0, 7);
    EXPECT_EQ(img.Width, 0);
    EXPECT_EQ(img.Height, 0);
    EXPECT_EQ(img.Data.size(), 0u);
    EXPECT_TRUE(img.Data.Empty());
}

TEST(SetImageSize, RgbSizesEveryPlane)
{
    TImgWordRGB rgb;
    SetImageSize(rgb, 5, 3);
    for (const TImgWord* p : {&rgb.R, &rgb.G, &rgb.B}) {
        EXPECT_EQ(p->Width, 5);
        EXPECT_EQ(p->Height, 3);
    }
    EXPECT_EQ(rgb.Width, 5);
    EXPECT_EQ(rgb.Height, 3);
}

TEST(CopyImage, CopiesAreIndependentAndEmptyStaysEmpty)
{
    TImgWord source = Numbered(3, 2);
    TImgWord copy;
    CopyImage(source, copy);
    EXPECT_EQ(copy.Data, source.Data);
    copy.Data[0][0] = 999;
    EXPECT_EQ(source.Data[0][0], 1);

    TImgWord empty, target = Numbered(2, 2);
    CopyImage(empty, target);
    EXPECT_EQ(target.Width, 0);
    EXPECT_EQ(target.Data.size(), 0u);
}

TEST(ClampToWord, ClampsAndRoundsHalfToEven)
{
    // 65535.6 would round to 65536, which a plain cast to 16 bits wraps to 0, hence the clamp. The
    // halves go to the even neighbour: 2.5 to 2, but 3.5 to 4.
    struct {
        double In;
        std::uint16_t Out;
    } cases[] = {{-0.4, 0}, {65535.6, 65535}, {2.5, 2}, {3.5, 4}, {0.5, 0}, {1.5, 2}, {70000.0, 65535}, {-5.0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClampToWord(c.In), c.Out) << c.In;
        EXPECT_EQ(ClampToWord(static_cast<float>(c.In)), c.Out) << c.In;
    }
    // NaN fails every comparison, so a range check alone can let it through to a cast with no
    // defined result; it has to come out as 0.
    EXPECT_EQ(ClampToWord(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(ClampToWord(std::int32_t{-1}), 0);
    EXPECT_EQ(ClampToWord(std::int32_t{65536}), 65535);
    EXPECT_EQ(ClampToWord(std::int32_t{1234}), 1234);
}

TEST(SwapBytes, SixteenKeepsHighHalfAndThirtyTwoReverses)
{
    // Only the two low bytes change places, 01 02 to 02 01; the upper half 0x1234 passes through.
    EXPECT_EQ(SwapBytes16(0x12340102), 0x12340201);
    EXPECT_EQ(SwapBytes32(0x01020304), 0x04030201);
    float f = 1.0f;  // 0x3F800000
    SwapBytesSingle(f);
    SwapBytesSingle(f);
    EXPECT_EQ(f, 1.0f);
}

TEST(SetupStack, ColourPlanesOnlyForColourModesAndAlwaysZeroed)
{
    // With Force off the mode alone decides whether there are colour planes; the last case shows
    // that Force adds them to mode 0 too.
    struct {
        int Mode;
        bool Force;
        bool Colour;
    } cases[] = {{0, false, false}, {8, false, true}, {11, false, true}, {1, false, true}, {0, true, true}};
    for (const auto& c : cases) {
        TImageStack stack;
        ASSERT_TRUE(SetupStack(stack, 6, 4, false, c.Force, 3, -2, c.Mode));
        EXPECT_EQ(stack.Colour, c.Colour) << c.Mode;
        EXPECT_EQ(stack.SumR.Empty(), !c.Colour) << c.Mode;
        EXPECT_EQ(stack.Sum.Width(), 6);
        EXPECT_EQ(stack.OffsetX, 3);
        EXPECT_EQ(stack.OffsetY, -2);
        EXPECT_TRUE(stack.Stats.Empty());
    }
    TImageStack stack;
    SetupStack(stack, 2, 2, true, false, 0, 0, 0);
    stack.Sum[1][1] = {5.0f, 1.0f};
    stack.Stats[0][0].Count = 3;
    // Same size again, yet nothing may survive: unlike SetImageSize, which keeps the samples, a
    // set-up stack must start from zero or old sums would leak into the next one.
    SetupStack(stack, 2, 2, true, false, 0, 0, 0);
    EXPECT_EQ(stack.Sum[1][1], TStackCell{});
    EXPECT_EQ(stack.Stats[0][0], TStackStat{});
    SetupStack(stack, 2, 2, false, false, 0, 0, 0);
    EXPECT_TRUE(stack.Stats.Empty());
}

TEST(LargePlanes, BlocksAreReusedAndResizeStillZeroesNewSamples)
{
    // 512 x 512 16-bit samples: a large block. A plane given back leaves its block to the next
    // plane of the same size, dirty; Resize must still hand out zeroes.
    TPlane<std::uint16_t> first;
    first.Resize(512, 512);
    first.Fill(0xABCD);
    // Kept only to compare addresses; the block is given back on the next line, so it must not be
    // read through this pointer.
    const std::uint16_t* block = first.data();
    first.Resize(0, 0);
    TPlane<std::uint16_t> second;
    second.Resize(512, 512);
    if (UseLargeBlocks) {
        EXPECT_EQ(second.data(), block) << "the freed block is taken again";
    }
    for (const std::uint16_t v : second.All())
        ASSERT_EQ(v, 0);
    // Growing rows keeps the old rows and zeroes the new ones.
    second.Fill(7);
    second.Resize(512, 600);
    EXPECT_EQ(second[511][511], 7);
    EXPECT_EQ(second[599][0], 0);
    // A plane resized for overwriting keeps its block when the sample count stays.
    const std::uint16_t* kept = second.data();
    // 600 x 512 and 512 x 600 are both 307 200 samples, so the block fits without a new one; the
    // samples are no longer in meaningful places.
    second.ResizeForOverwrite(600, 512);
    EXPECT_EQ(second.data(), kept);
    EXPECT_EQ(second.Width(), 600);
}

TEST(LargePlanes, EmptyChunksGoBackToTheSystemButOneIsKept)
{
    if (!UseLargeBlocks)
        GTEST_SKIP() << "planes come from the heap in this build";
    // Blocks used by earlier tests may still hold chunks, so the checks below count from here and
    // not from zero.
    const std::size_t before = LargeBlockUse().Chunks;
    {
        // More planes of one odd size than a chunk holds: two chunks.
        std::vector<TPlane<float>> planes(80);
        // 80 planes at 67 to a chunk fill one and put 13 in a second. Leaving the scope frees them
        // all and empties both chunks.
        for (auto& p : planes)
            p.Resize(1000, 250);  // 1 000 000 bytes, 67 to a 64 MiB chunk
        EXPECT_EQ(LargeBlockUse().Chunks, before + 2);
        EXPECT_GE(LargeBlockUse().LiveBytes, 80u * 1000u * 250u * sizeof(float));
    }
    EXPECT_EQ(LargeBlockUse().Chunks, before + 1) << "one empty chunk of that size stays for reuse";
}

TEST(Invariants, ABrokenOneThrowsAndIsRememberedOnceWithItsPlace)
{
    (void)TakeBrokenInvariant();
    EXPECT_NO_THROW(PH_ASSERT(1 + 1 == 2));
    EXPECT_EQ(TakeBrokenInvariant(), "");
    EXPECT_THROW(PH_ASSERT(1 + 1 == 3), EInvariantBroken);
    EXPECT_THROW(PH_ASSERT(false), EInvariantBroken);  // the first one is kept
    // Taking the text also clears it, which is why the second take below is empty.
    const std::string first = TakeBrokenInvariant();
    EXPECT_NE(first.find("imageRecordsTests.cpp:"), std::string::npos) << first;
    EXPECT_NE(first.find("1 + 1 == 3"), std::string::npos) << first;
    EXPECT_EQ(TakeBrokenInvariant(), "");
    // A crop past the plane's edge is the program's fault, not a quiet read beyond the block.
    TPlane<float> plane;
    plane.Resize(8, 4);
    // 2 + 6 = 8 and 1 + 3 = 4 end exactly on the plane's edges, which is still allowed; 4 + 6 = 10
    // columns is not.
    EXPECT_NO_THROW((void)plane.View(2, 1, 6, 3));
    EXPECT_THROW((void)plane.View(4, 0, 6, 2), EInvariantBroken);
    (void)TakeBrokenInvariant();
}

}  // namespace
}  // namespace ph
