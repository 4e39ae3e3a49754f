#include "central/bluez/BlueZDiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Event = BlueZDiscovery::Event;
using Call = BlueZDiscovery::Call;

struct Step {
    Event event;
    Call call;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    bool scanRunsAtEnd;
};

// A discovery already started for a scan, as every case below begins.
std::vector<Step> running(std::vector<Step> rest)
{
    std::vector<Step> steps{{Event::ScanRequested, Call::Start}, {Event::Started, Call::None}};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

class BlueZDiscoveryTest : public testing::TestWithParam<Case> {};

TEST_P(BlueZDiscoveryTest, MakesTheCallsOfEachStep)
{
    BlueZDiscovery discovery;
    int index = 0;
    for (const auto& [event, call] : GetParam().steps) {
        EXPECT_EQ(discovery.step(event, true), call) << "step " << index;
        ++index;
    }
    EXPECT_EQ(discovery.scanRuns(), GetParam().scanRunsAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlueZDiscoveryTest,
    testing::Values(
        // The periodic restart: the scan ends, the next one refreshes the
        // running discovery, and reports wait for BlueZ's answer.
        Case{"RestartRefreshes",
             running({{Event::ScanEnded, Call::None}, {Event::ScanRequested, Call::Refresh}}), false},
        Case{"RefreshAnsweredRunsTheScan",
             running({{Event::ScanEnded, Call::None},
                      {Event::ScanRequested, Call::Refresh},
                      {Event::Refreshed, Call::None}}),
             true},
        // Nothing heard between a scan's end and the next one is a report.
        Case{"EndedScanReportsNothing", running({{Event::ScanEnded, Call::None}}), false},
        Case{"StopAfterTheEndStops",
             running({{Event::ScanEnded, Call::None},
                      {Event::StopRequested, Call::Stop},
                      {Event::Stopped, Call::None}}),
             false},
        // A refresh BlueZ refused: the scan gets a discovery of its own.
        Case{"FailedRefreshStopsThenStarts",
             running({{Event::ScanRequested, Call::Refresh},
                      {Event::RefreshFailed, Call::Stop},
                      {Event::Stopped, Call::Start},
                      {Event::Started, Call::None}}),
             true},
        Case{"FailedRefreshAfterTheScanEndedStopsLater",
             running({{Event::ScanRequested, Call::Refresh},
                      {Event::ScanEnded, Call::None},
                      {Event::RefreshFailed, Call::None},
                      {Event::StopRequested, Call::Stop}}),
             false},
        // A scan asked for while the refresh is under way waits for its answer.
        Case{"ScanDuringRefreshRefreshesAgain",
             running({{Event::ScanRequested, Call::Refresh},
                      {Event::ScanRequested, Call::None},
                      {Event::Refreshed, Call::Refresh}}),
             false},
        // Power off while the scan ended: nothing to start when it is back.
        Case{"AdapterChangeWhileLingeringStartsNothing",
             running({{Event::ScanEnded, Call::None}, {Event::AdapterChanged, Call::None}}), false},
        Case{"AdapterChangeWhileScanningStartsAgain", running({{Event::AdapterChanged, Call::Start}}), false}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
