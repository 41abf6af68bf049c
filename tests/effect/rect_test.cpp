// The rectangle helpers and the pre-render record; narrow with --gtest_filter='*Union*' (or EmptyRect, PreRenderData).
#include <gtest/gtest.h>

#include <limits>

#include "effect/pre_render.h"

// Found by argument-dependent lookup: the host's records live in the global namespace.
inline bool operator==(const PF_LRect& a, const PF_LRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline void PrintTo(const PF_LRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace velora {
namespace {

constexpr A_long kMin = std::numeric_limits<A_long>::min();
constexpr A_long kMax = std::numeric_limits<A_long>::max();

struct EmptyCase {
    const char* name;
    PF_LRect r;
    bool empty;
};

class EmptyRect : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyRect, Test) { EXPECT_EQ(IsEmptyRect(GetParam().r), GetParam().empty); }

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRect,
                         ::testing::Values(EmptyCase{"zero", {0, 0, 0, 0}, true},
                                           EmptyCase{"one_pixel", {0, 0, 1, 1}, false},
                                           EmptyCase{"zero_width", {5, 0, 5, 10}, true},
                                           EmptyCase{"zero_height", {0, 5, 10, 5}, true},
                                           EmptyCase{"inverted", {5, 5, 1, 1}, true},
                                           EmptyCase{"negative_coordinates", {-10, -10, -5, -5}, false},
                                           EmptyCase{"whole_range", {kMin, kMin, kMax, kMax}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnionCase {
    const char* name;
    PF_LRect src, dst, expected;
};

class Union : public ::testing::TestWithParam<UnionCase> {};

TEST_P(Union, IntoDestination) {
    const UnionCase& c = GetParam();
    PF_LRect dst = c.dst;
    UnionLRect(c.src, dst);
    EXPECT_EQ(dst, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Union,
                         ::testing::Values(
                             // An empty destination takes the source as it is, even an inverted one.
                             UnionCase{"empty_dst_takes_inverted_src", {5, 5, 1, 1}, {0, 0, 0, 0}, {5, 5, 1, 1}},
                             UnionCase{"empty_dst_takes_src", {1, 2, 3, 4}, {7, 7, 7, 9}, {1, 2, 3, 4}},
                             UnionCase{"bounding_box", {5, 5, 20, 8}, {0, 0, 10, 10}, {0, 0, 20, 10}},
                             UnionCase{"src_inside_dst", {2, 2, 3, 3}, {0, 0, 10, 10}, {0, 0, 10, 10}},
                             UnionCase{"disjoint", {20, 30, 25, 35}, {0, 0, 10, 10}, {0, 0, 25, 35}},
                             UnionCase{"empty_src_leaves_dst", {4, 4, 4, 40}, {0, 0, 10, 10}, {0, 0, 10, 10}},
                             UnionCase{"inverted_src_leaves_dst", {50, 50, -50, -50}, {0, 0, 10, 10}, {0, 0, 10, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreRenderData, DeleteIgnoresNull) { DeletePreRenderData(nullptr); }

}  // namespace
}  // namespace velora
