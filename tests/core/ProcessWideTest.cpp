/*
 * Checks ProcessWide, a holder for one shared object per process, and ProcessScope, which isolates
 * what such holders contain during a test. Tracked objects write their name to a list when
 * destroyed, so the tests can see what was dropped and in which order. Each test opens a scope
 * first, because the holder under test is a global shared by them all.
 */
#include "core/ProcessWide.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessScope.h"

using platform::ProcessWide;

namespace {

// Says when it goes, so that a test sees what was dropped, and in what order.
struct Tracked {
    Tracked(std::string name, std::vector<std::string>* gone = nullptr) : name(std::move(name)), gone(gone) {}
    ~Tracked()
    {
        if (gone != nullptr) {
            gone->push_back(name);
        }
    }
    std::string name;
    std::vector<std::string>* gone;
};

ProcessWide<Tracked> held;
// Nothing runs for a holder at exit: what it holds outlives every thread.
static_assert(std::is_trivially_destructible_v<ProcessWide<Tracked>>);

TEST(ProcessWideTest, FirstUsesAtOnceMakeOneObject)
{
    ProcessScope scope;
    std::atomic<int> made{0};
    std::vector<std::shared_ptr<Tracked>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&made, &got, i] {
            // Each thread writes its own slot of a vector that is already full size, so the slots
            // need no lock; the joins come before they are read.
            got[i] = held.getOrMake([&made] {
                ++made;
                return std::make_shared<Tracked>("made");
            });
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(made.load(), 1);
    for (const auto& object : got) {
        EXPECT_EQ(object, held.get());
    }
}

TEST(ProcessWideTest, RemoveActsOnTheObjectThenLetsItGo)
{
    std::vector<std::string> gone;
    ProcessScope scope;
    held.install(std::make_shared<Tracked>("installed", &gone));
    std::string seen;
    held.remove([&seen, &gone](Tracked& object) {
        seen = object.name;
        EXPECT_TRUE(gone.empty()) << "still held while it is acted on";
    });
    EXPECT_EQ(seen, "installed");
    // The holder had the last reference, so the object is gone by the time remove returns.
    EXPECT_EQ(gone, std::vector<std::string>{"installed"});
    EXPECT_EQ(held.get(), nullptr);
    held.remove([](Tracked&) { ADD_FAILURE() << "nothing is held"; });
}

TEST(ProcessWideTest, AScopeStartsEmptyDropsWhatWasMadeInItAndBringsThePreviousBack)
{
    // Declared before the scope and so destroyed after it: objects released when the outer scope
    // ends still write their names here.
    std::vector<std::string> gone;
    ProcessScope outer;
    const auto before = std::make_shared<Tracked>("before", &gone);
    held.install(before);
    // Lives outside the inner scope but is filled inside it, so the holder can still be examined
    // after that scope has ended.
    std::optional<ProcessWide<Tracked>> later;
    {
        ProcessScope scope;
        EXPECT_EQ(held.get(), nullptr);
        held.getOrMake([&gone] { return std::make_shared<Tracked>("earlier holder", &gone); });
        // Enrolled inside the scope: emptied at its end as well.
        later.emplace();
        later->install(std::make_shared<Tracked>("later holder", &gone));
    }
    EXPECT_EQ(later->get(), nullptr);
    // The same object is back, not a copy: the pointers are compared.
    EXPECT_EQ(held.get(), before);
    // The holder enrolled last is emptied first.
    EXPECT_EQ(gone, (std::vector<std::string>{"later holder", "earlier holder"}));
}

}  // namespace
