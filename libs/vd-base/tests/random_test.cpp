#include "vd_base/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vd_base {
namespace {

TEST(RandomBytes, FillsTheWholeBufferAndTwoDrawsDiffer) {
    // Large enough that an unfilled tail or a repeated draw cannot pass by chance.
    std::vector<std::uint8_t> a(4096), b(4096);
    random_bytes(a);
    random_bytes(b);
    EXPECT_NE(a, b);
    const auto zeros = std::count(a.begin() + 4000, a.end(), 0);
    EXPECT_LT(zeros, 10) << "the tail was filled too";
    EXPECT_NE(random_value<std::uint64_t>(), random_value<std::uint64_t>());
}

}  // namespace
}  // namespace vd_base
