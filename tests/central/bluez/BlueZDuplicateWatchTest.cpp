#include "central/bluez/BlueZDuplicateWatch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {
namespace {

// One scan as what the central did in it: 'r' a device reported, 'f' a
// signal folded, and its end. `shown` says which step first showed repeats
// passed, if any.
struct Case {
    std::string name;
    std::vector<std::string> scans;
    std::string shown;
};

std::string many(char what, std::size_t count) { return std::string(count, what); }

class BlueZDuplicateWatchTest : public testing::TestWithParam<Case> {};

TEST_P(BlueZDuplicateWatchTest, TellsFromWholeScansAndFromABurstWithinOne)
{
    BlueZDuplicateWatch watch;
    std::vector<std::string> shown;
    for (std::size_t scan = 0; scan < GetParam().scans.size(); ++scan) {
        const auto& steps = GetParam().scans[scan];
        for (std::size_t step = 0; step < steps.size(); ++step) {
            if (steps[step] == 'r') {
                watch.reported();
            } else if (watch.folded()) {
                shown.push_back("signal " + std::to_string(step + 1) + " of scan " + std::to_string(scan + 1));
            }
        }
        if (watch.scanEnded()) {
            shown.push_back("end of scan " + std::to_string(scan + 1));
        }
    }
    EXPECT_EQ(shown, GetParam().shown.empty() ? std::vector<std::string>{} : std::vector{GetParam().shown});
    EXPECT_EQ(watch.duplicatesPassed(), !GetParam().shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlueZDuplicateWatchTest,
    testing::Values(
        // A controller that drops duplicates: now and then a second signal.
        Case{"OneSignalPerDevice", {"rrrrr", "rrrrr"}, ""},
        Case{"AFewSecondSignals", {"rrfrrfr", "rrrrr"}, ""},
        Case{"AsManyFoldedAsReported", {"rfrf"}, ""},
        Case{"AdvertisementsAndScanResponsesOfManyDevices", {many('r', 40) + many('f', 40)}, ""},
        // Every advertisement signalled: more folded than reported.
        Case{"EveryAdvertisement", {"rfffrfff"}, "end of scan 1"},
        // Each scan counts alone: a quiet scan does not hide a loud one.
        Case{"CountedPerScan", {"rrrrr", "rff"}, "end of scan 2"},
        // Once seen, it holds for the quieter scans that follow, and is told
        // once.
        Case{"Holds", {"rfff", "r", "", "rfff"}, "end of scan 1"},
        // A burst is seen once its folds pass its reports by the margin.
        Case{"BurstWithinAScan", {"rr", many('f', 40)}, "signal 17 of scan 2"},
        Case{"BurstAfterManyReports", {many('r', 200) + many('f', 300)}, "signal 417 of scan 1"}),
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
