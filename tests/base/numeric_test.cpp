// The index conversions that keep NaN and huge values away from undefined casts; narrow with
// --gtest_filter='*Numeric*'.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/numeric.h"

namespace velora::detail {
namespace {

// The fast floors agree with std::floor bit for bit (sign of zero and NaN
// included), and floor_index with a saturating conversion of it.
TEST(Numeric, FloorsMatchTheLibraryFloor) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             1.0,
                             -1.0,
                             1.5,
                             -1.5,
                             0.999999999,
                             -1e-300,
                             1e-300,
                             2147483647.0,
                             2147483647.5,
                             2147483648.0,
                             -2147483648.0,
                             -2147483648.5,
                             -2147483649.0,
                             4503599627370495.5,
                             4503599627370496.0,
                             -4503599627370495.5,
                             9007199254740993.0,
                             1e300,
                             -1e300,
                             inf,
                             -inf,
                             std::nan("")};
    for (double v : values) {
        const double f = std::floor(v);
        const double g = floor_exact(v);
        if (std::isnan(f)) {
            EXPECT_TRUE(std::isnan(g)) << v;
        } else {
            EXPECT_EQ(f, g) << v;
            EXPECT_EQ(std::signbit(f), std::signbit(g)) << v;
        }
        EXPECT_EQ(floor_index(v), saturate_index(f)) << v;
    }
    EXPECT_EQ(floor_index(std::nan("")), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(grid_size(std::nan("")), 0);
    EXPECT_EQ(grid_size(2.0000001), 2);
    EXPECT_EQ(grid_size(1e300), std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace velora::detail
