// The demo's generated UV pass and test card; narrow with --gtest_filter='*Demo*'.
#include <gtest/gtest.h>

#include "cli/demo_scene.h"

namespace velora::cli {
namespace {

// Host memory order.
enum { A = 0, R = 1, G = 2, B = 3 };

TEST(DemoUVPass, PremultipliedWithSoftEdgesAndAFullInterior) {
    const Image pass = demo_uv_pass(96, 54, 4);
    ASSERT_EQ(pass.depth(), PixelDepth::Float32);
    int empty = 0, partial = 0, full = 0;
    for (int y = 0; y < pass.height(); ++y)
        for (int x = 0; x < pass.width(); ++x) {
            const double cover = pass.get(x, y, B);
            ASSERT_EQ(pass.get(x, y, A), cover);
            ASSERT_GE(cover, 0.0);
            ASSERT_LE(cover, 1.0);
            // Premultiplied: U and V never exceed the coverage they were scaled by.
            ASSERT_GE(pass.get(x, y, R), 0.0);
            ASSERT_LE(pass.get(x, y, R), cover + 1e-6);
            ASSERT_LE(pass.get(x, y, G), cover + 1e-6);
            if (cover == 0.0) {
                ASSERT_EQ(pass.get(x, y, R), 0.0);
                ++empty;
            } else if (cover < 1.0) {
                ++partial;
            } else {
                ++full;
            }
        }
    EXPECT_GT(full, pass.width() * pass.height() / 4);           // the screen fills a good part of the frame
    EXPECT_GT(empty, 0);                                         // and does not fill all of it
    EXPECT_GT(partial, 2 * (pass.width() + pass.height()) / 2);  // its whole outline is antialiased
}

// V grows upwards and U to the right across the middle of the screen.
TEST(DemoUVPass, VGoesUpAndUGoesRight) {
    const Image pass = demo_uv_pass(96, 54, 2);
    const int cx = 48, cy = 27;
    ASSERT_EQ(pass.get(cx, cy, B), 1.0);
    ASSERT_EQ(pass.get(cx, cy - 8, B), 1.0);
    ASSERT_EQ(pass.get(cx + 8, cy, B), 1.0);
    EXPECT_GT(pass.get(cx, cy - 8, G), pass.get(cx, cy, G) + 0.05);
    EXPECT_GT(pass.get(cx + 8, cy, R), pass.get(cx, cy, R) + 0.05);
    EXPECT_NEAR(pass.get(cx, cy, R), 0.5, 0.15);
    EXPECT_NEAR(pass.get(cx, cy, G), 0.5, 0.15);
}

TEST(DemoTestCard, OpaqueWithOrientationCorners) {
    const Image card = demo_test_card(256, 144);
    ASSERT_EQ(card.depth(), PixelDepth::Bits8);
    for (int y = 0; y < card.height(); ++y)
        for (int x = 0; x < card.width(); ++x) ASSERT_EQ(card.get(x, y, A), 255);
    struct Corner {
        int x, y;
        int strongest;  // the channel that dominates
    };
    // Inside each corner marker, past the checkered border.
    for (const Corner c : {Corner{10, 10, R}, Corner{245, 10, G}, Corner{10, 133, B}}) {
        const double r = card.get(c.x, c.y, R), g = card.get(c.x, c.y, G), b = card.get(c.x, c.y, B);
        const double top = std::max({r, g, b});
        EXPECT_EQ(card.get(c.x, c.y, c.strongest), top) << c.x << "," << c.y;
        EXPECT_GT(top, 200);
    }
    EXPECT_GT(card.get(245, 133, R), 200);  // yellow: red and green, little blue
    EXPECT_GT(card.get(245, 133, G), 180);
    EXPECT_LT(card.get(245, 133, B), 60);
}

}  // namespace
}  // namespace velora::cli
