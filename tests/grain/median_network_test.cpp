// The median's selection networks against a full sort: every permutation of
// n distinct values, and every multiset of n values drawn from three (ties),
// for each odd n from 1 to 9.
// Narrow a failure with --gtest_filter='MedianNetwork.*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "grain/grain_cleaner.h"

namespace velora {
namespace {

class MedianNetwork : public ::testing::TestWithParam<int> {};

TEST_P(MedianNetwork, EqualsTheMiddleOfASort) {
    const int n = GetParam();
    std::vector<float> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0.0f);
    do {
        float p[9];
        std::copy(v.begin(), v.end(), p);
        ASSERT_EQ(detail::median_in_place(p, n), static_cast<float>((n - 1) / 2));
    } while (std::next_permutation(v.begin(), v.end()));

    int total = 1;
    for (int i = 0; i < n; ++i) total *= 3;
    for (int code = 0; code < total; ++code) {
        float p[9];
        for (int i = 0, c = code; i < n; ++i, c /= 3) p[i] = static_cast<float>(c % 3) - 1.0f;
        std::vector<float> sorted(p, p + n);
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(detail::median_in_place(p, n), sorted[(n - 1) / 2]) << "code " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MedianNetwork, ::testing::Values(1, 3, 5, 7, 9),
                         [](const auto& info) { return "of" + std::to_string(info.param); });

}  // namespace
}  // namespace velora
