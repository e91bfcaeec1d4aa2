/*
 * Checks the interpolation, rotation, blur and tone curve on small planes whose results can be
 * worked out by hand. Most expected values are exact integers, so a change in rounding, truncation
 * or border handling shows up as a failure. The image operations work in place, so a plane is
 * built afresh or copied before a call whenever its old values are needed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/filters.h"
#include "support/testFiles.h"

namespace ph {
namespace {

// The weights 0 and 1 must return the two inner samples. Between them the coefficients are halved
// by integer division, which drops the fraction, and the sum is then rounded with halves going to
// the even number.
TEST(CatmullRom, EndsRoundingAndTruncatedCoefficients)
{
    EXPECT_EQ(CatmullRom(10, 20, 30, 40, 0.0f), 20);
    EXPECT_EQ(CatmullRom(10, 20, 30, 40, 1.0f), 30);
    EXPECT_EQ(CatmullRom(1, 2, 3, 4, 0.5f), 2);   // 2.5 rounds to even
    EXPECT_EQ(CatmullRom(1, 3, 5, 7, 0.25f), 4);  // 3.5 rounds to even
    // k3 = -9 div 2 = -4 (not -4.5), k2 = 6, k1 = 3 div 2 = 1: -4/8 + 6/4 + 1/2 = 1.5 -> 2
    EXPECT_EQ(CatmullRom(0, 0, 3, 0, 0.5f), 2);
    // k3 = 3 div 2 = 1, k2 = -5 div 2 = -2: 1/8 - 2/4 + 1 = 0.625 -> 1
    EXPECT_EQ(CatmullRom(0, 1, 0, 0, 0.5f), 1);
}

TEST(SampleBicubic, InsideInterpolatesNearTheBorderFails)
{
    TImgWord ramp;
    SetImageSize(ramp, 10, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ramp.Data[y][x] = static_cast<std::uint16_t>(100 * x);
    // Preset to a value no call should leave behind, so the checks show that a failed call writes
    // 0 and does not leave v alone.
    std::uint16_t v = 7;
    EXPECT_TRUE(SampleBicubic(ramp, 4.5f, 3.0f, v));
    EXPECT_EQ(v, 450);
    EXPECT_EQ(SampleBicubicAt(ramp, 4, 3, 0.5f, 0.0f), 450);
    // On a width of 10 the four samples need a whole column from 2 to 7: 1.9 and 8.0 fail, while
    // 7.9 passes. Rows follow the same rule, so on a height of 8 row 5.5 passes and 6.0 fails.
    for (float x : {1.0f, 1.9f, 0.5f, -3.0f, 8.0f, 9.5f}) {
        v = 7;
        EXPECT_FALSE(SampleBicubic(ramp, x, 3.0f, v)) << x;
        EXPECT_EQ(v, 0) << x;
    }
    EXPECT_FALSE(SampleBicubic(ramp, 4.0f, 6.0f, v));
    EXPECT_TRUE(SampleBicubic(ramp, 7.9f, 5.5f, v));
}

TEST(RotateImage, ZeroDegreesKeepsTheInteriorAndClearsTheBorder)
{
    TImgWord p;
    SetImageSize(p, 12, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            p.Data[y][x] = static_cast<std::uint16_t>(1000 + 37 * x + 11 * y);
    const TImgWord original = p;
    RotateImage(p, 0.0f);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // The same two-pixel margin as for sampling: columns 2 to 9 and rows 2 to 7 survive,
            // and the rest becomes 0.
            const bool inside = x >= 2 && x <= 12 - 3 && y >= 2 && y <= 10 - 3;
            EXPECT_EQ(p.Data[y][x], inside ? original.Data[y][x] : 0) << x << "," << y;
        }
    // 90 degrees turns a vertical line about the centre into a horizontal one.
    TImgWord line = test::FlatPlane(20, 20, 0);
    for (int y = 0; y < 20; ++y)
        line.Data[y][10] = 5000;
    RotateImage(line, 90.0f);
    EXPECT_EQ(line.Data[10][8], 5000);
    EXPECT_EQ(line.Data[10][12], 5000);
    EXPECT_EQ(line.Data[5][10], 0);
    // Angles are in hundredths of a degree, so 9000 is 90 degrees.
    EXPECT_NEAR(CosHundredths(9000), 0.0f, 1e-6f);
    EXPECT_NEAR(SinHundredths(-9000), -1.0f, 1e-6f);
}

TEST(GaussianKernel, LengthFollowsTheCutoff)
{
    TKernel1D k;
    // k[0] is the peak weight, about 0.0798. Relative to it the curve is 0.056 at distance 12 and
    // 0.034 at 13, so a cutoff of 0.05 fits 13 entries. The very narrow and very wide cases below
    // show the limits of 3 and 51.
    GaussianKernel(k, 0.05, 5.0);
    EXPECT_EQ(k.size(), 13u);
    EXPECT_NEAR(k[0], 1.0 / (std::sqrt(2.0 * 3.14159265358979) * 5.0), 1e-7);
    GaussianKernel(k, 0.05, 0.1);
    EXPECT_EQ(k.size(), 3u);
    GaussianKernel(k, 0.05, 100.0);
    EXPECT_EQ(k.size(), 51u);
}

TEST(Blur, ConstantInteriorUnchangedAndNeverFullScale)
{
    for (auto blur : {&BlurVertical, &BlurHorizontal}) {
        TImgWord p = test::FlatPlane(16, 14, 3000);
        blur(p, 1.0, 1.5);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(p.Data[y][x], 3000) << x << "," << y;
        TImgWord white = test::FlatPlane(16, 14, 65535);
        // Full scale comes out one lower, at 65534, so a blurred pixel cannot be mistaken for an
        // untouched 65535.
        blur(white, 1.0, 5.0);
        EXPECT_EQ(white.Data[7][8], 65534);
        TImgWord half = test::FlatPlane(16, 14, 1000);
        // The second argument is a gain: 2.0 turns 1000 into 2000.
        blur(half, 2.0, 1.0);
        EXPECT_EQ(half.Data[7][8], 2000);
    }
    // The two outer rows never contribute: a bright first row leaves row 5 untouched.
    TImgWord p = test::FlatPlane(8, 12, 100);
    for (int x = 0; x < 8; ++x)
        p.Data[0][x] = p.Data[1][x] = 60000;
    BlurVertical(p, 1.0, 3.0);
    EXPECT_EQ(p.Data[5][4], 100);
}

TEST(PowerCurve, InvertsAndCompresses)
{
    TImgWord p = test::FlatPlane(2, 1, 0);
    p.Data[0][1] = 65535;
    PowerCurve(p, 0.33);
    EXPECT_EQ(p.Data[0][0], 65534);
    // 0.33 * 65535 = 21626.55, rounded to 21627.
    EXPECT_EQ(p.Data[0][1], 21627);
}

}  // namespace
}  // namespace ph
