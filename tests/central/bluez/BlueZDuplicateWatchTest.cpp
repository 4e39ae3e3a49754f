#include "central/bluez/BlueZDuplicateWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// One scan as what the central did in it: 'r' a device reported, 'f' a
// signal folded, and its end.
struct Case {
    std::string name;
    std::vector<std::string> scans;
    bool passedAtEnd;
};

class BlueZDuplicateWatchTest : public testing::TestWithParam<Case> {};

TEST_P(BlueZDuplicateWatchTest, TellsFromWholeScans)
{
    BlueZDuplicateWatch watch;
    for (const auto& scan : GetParam().scans) {
        for (char what : scan) {
            if (what == 'r') {
                watch.reported();
            } else {
                watch.folded();
            }
        }
        watch.scanEnded();
    }
    EXPECT_EQ(watch.duplicatesPassed(), GetParam().passedAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlueZDuplicateWatchTest,
    testing::Values(
        // A controller that drops duplicates: now and then a second signal.
        Case{"OneSignalPerDevice", {"rrrrr", "rrrrr"}, false},
        Case{"AFewSecondSignals", {"rrfrrfr", "rrrrr"}, false},
        Case{"AsManyFoldedAsReported", {"rfrf"}, false},
        // Every advertisement signalled: more folded than reported.
        Case{"EveryAdvertisement", {"rfffrfff"}, true},
        // Each scan counts alone: a quiet scan does not hide a loud one.
        Case{"CountedPerScan", {"rrrrr", "rff"}, true},
        // Once seen, it holds for the quieter scans that follow.
        Case{"Holds", {"rfff", "r", ""}, true}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(BlueZDuplicateWatch, ResetForgetsWhatWasSeenAndCounted)
{
    BlueZDuplicateWatch watch;
    watch.reported();
    watch.folded();
    watch.folded();
    watch.scanEnded();
    watch.folded();
    watch.folded();
    watch.reset();
    EXPECT_FALSE(watch.duplicatesPassed());
    watch.reported();
    watch.scanEnded();
    EXPECT_FALSE(watch.duplicatesPassed());
}

}  // namespace
}  // namespace platform
