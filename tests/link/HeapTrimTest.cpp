/*
 * Checks that received text sizes add up to a bound and then cause one trim, which is posted to
 * the loop and so runs after the current pass.
 */
#include "link/HeapTrim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/ProcessScope.h"
#include "support/VirtualTime.h"

namespace {

constexpr std::size_t kBound = 64 * 1024;

struct TrimCase {
    std::string name;
    // The sizes of the texts received in each loop pass, pass by pass.
    std::vector<std::vector<std::size_t>> passes;
    // Trims run by the end of each pass.
    std::vector<int> trims;
};

// The burst is 65536 / 100 + 1 = 656 texts of 100, or 65600, just over the bound. Trims are
// running totals, so {1, 1, 2} means that the second pass, one short of the bound, added none.
std::vector<TrimCase> trimCases()
{
    return {
        {"ALoneSmallText", {{100}}, {0}},
        {"OneTextAtTheBound", {{kBound}}, {1}},
        {"ABurstOfSmallTextsAddingUpInOnePass", {std::vector<std::size_t>(kBound / 100 + 1, 100)}, {1}},
        {"SmallTextsAddingUpOverPasses", {{40000}, {30000}}, {0, 1}},
        {"CountedAgainFromTheTrim", {{kBound}, {kBound - 1}, {1}}, {1, 1, 2}},
        {"TwoBurstsInOnePassTrimOnce", {{kBound, kBound, kBound}}, {1}},
    };
}

class HeapTrimTest : public ::testing::TestWithParam<TrimCase> {
protected:
    ProcessScope scope;
    VirtualTime time;
};

TEST_P(HeapTrimTest, TrimsAfterThePassOnceReceivedTextsAddUpToTheBound)
{
    const auto& c = GetParam();
    int trims = 0;
    HeapTrim heap(kBound, [&trims] { ++trims; });
    int before = 0;
    for (std::size_t pass = 0; pass < c.passes.size(); ++pass) {
        SCOPED_TRACE(pass);
        for (const auto size : c.passes[pass]) {
            heap.received(size);
        }
        // Reaching the bound merely posts the trim; received must not run it itself.
        EXPECT_EQ(trims, before) << "the texts of the pass are still held";
        time.loop().drainPosted();
        EXPECT_EQ(trims, c.trims[pass]);
        before = trims;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeapTrimTest, ::testing::ValuesIn(trimCases()),
                         [](const auto& info) { return info.param.name; });

TEST(HeapTrimLifetimeTest, ATrimPendingWhenItsOwnerIsGoneStillRuns)
{
    ProcessScope scope;
    VirtualTime time;
    int trims = 0;
    // The temporary is destroyed at the end of this statement, before the loop drains, so the
    // posted trim cannot rely on its HeapTrim still existing.
    HeapTrim(kBound, [&trims] { ++trims; }).received(kBound);
    time.loop().drainPosted();
    EXPECT_EQ(trims, 1);
}

}  // namespace
