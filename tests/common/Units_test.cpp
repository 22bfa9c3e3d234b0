#include "common/Units.h"

#include <gtest/gtest.h>

TEST(Units, CssPixelsAndPointsAtAPrintScale) {
    static_assert(CssPixelsToPoints(96) == 72);
    static_assert(PointsToCssPixels(72) == 96);
    static_assert(PointsPerCssPixel(1) == 0.75);
    EXPECT_DOUBLE_EQ(CssPixelsToPoints(400, 0.5), 150);
    EXPECT_DOUBLE_EQ(PointsPerCssPixel(2), 1.5);
    // The same product the callers wrote by hand, to the last bit.
    for (double px : {1.0 / 3, 401.0, 1234.567}) {
        for (double scale : {0.1, 0.8, 1.37}) EXPECT_EQ(CssPixelsToPoints(px, scale), px * scale * 72.0 / 96.0);
    }
}
