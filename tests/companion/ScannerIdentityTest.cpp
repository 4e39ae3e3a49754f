/*
 * Checks how an owner on the bus is recognised as the scanner by asking it for its status object.
 * The question is a callback that records its calls and returns prepared answers, and the virtual
 * clock fires the retries. An answer, good or bad, is kept; silence leads to another question
 * later.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "companion/ScannerIdentity.h"
#include "support/VirtualTime.h"

namespace {

using Answer = ScannerIdentity::Answer;

// The flag tells whether the owner answered at all. A status makes it the scanner, an answer
// without one settles that it is not, and no answer leaves the matter open.
const Answer kScanner{platform::Dictionary{{"Version", "1.0.0"}}, true};
const Answer kNoStatusObject{std::nullopt, true};
const Answer kNoAnswer{std::nullopt, false};

// The status object is asked once per owner, whatever the number of
// messages checked against it, and again only for a new owner.
TEST(ScannerIdentity, AsksEachOwnerOnce)
{
    VirtualTime time;
    std::vector<std::string> asked;
    ScannerIdentity identity([&asked](const std::string& owner) {
        asked.push_back(owner);
        return owner == ":1.9" ? kNoStatusObject : kScanner;
    });

    EXPECT_FALSE(identity.isScanner("")) << "no owner, no question";
    EXPECT_TRUE(identity.isScanner(":1.7"));
    EXPECT_TRUE(identity.isScanner(":1.7"));
    EXPECT_FALSE(identity.isScanner(":1.9")) << "an owner without the status object";
    EXPECT_FALSE(identity.isScanner(":1.9"));
    // Leaves ample time for a retry to fire; the list of questions below shows that none did.
    time.runUntil(120.0);
    EXPECT_TRUE(identity.isScanner(":1.12"));
    EXPECT_EQ(identity.status(":1.12")->at("Version"), platform::Value("1.0.0"));
    EXPECT_EQ(asked, (std::vector<std::string>{":1.7", ":1.9", ":1.12"})) << "a clear answer is final";
}

// An owner that does not answer in time is asked again 1, 2, 4 ... s later,
// at most 30 s apart, until it answers; those who wait are told once it
// answers as a scanner.
TEST(ScannerIdentity, AnOwnerThatDoesNotAnswerInTimeIsAskedAgainWithABackoff)
{
    VirtualTime time;
    std::vector<double> askedAt;
    // Answers are taken from the front, and each list is exactly as long as the number of
    // questions expected.
    std::map<std::string, std::vector<Answer>> answers = {
        {":1.5", std::vector<Answer>(8, kNoAnswer)},
        {":1.6", {kNoAnswer, kNoAnswer, kScanner}},
        {":1.7", {kNoAnswer, kNoStatusObject}},
    };
    std::string owner;
    ScannerIdentity identity([&](const std::string& asked) {
        EXPECT_EQ(asked, owner);
        askedAt.push_back(time.elapsed());
        auto& left = answers.at(asked);
        auto answer = left.front();
        left.erase(left.begin());
        return answer;
    });
    std::vector<double> toldAt;
    const auto told = identity.whenLateScanner([&] { toldAt.push_back(time.elapsed()); });

    owner = ":1.5";
    EXPECT_FALSE(identity.isScanner(owner));
    time.runUntil(100.0);
    // The gaps are 1, 2, 4, 8, 16, 30 and 30 s: the sixth would double to 32 and is held at 30.
    EXPECT_EQ(askedAt, (std::vector<double>{0, 1, 3, 7, 15, 31, 61, 91}));
    // The eight answers are used up, so this has to be told from what is known, without a
    // question.
    EXPECT_FALSE(identity.isScanner(owner));

    askedAt.clear();
    owner = ":1.6";
    // Turning to a new owner also ends the retries for the old one. Its next question would be due
    // at 121 s, and the callback accepts only the current owner.
    EXPECT_FALSE(identity.isScanner(owner)) << "not believed before it answers";
    time.runUntil(200.0);
    EXPECT_EQ(askedAt, (std::vector<double>{100, 101, 103})) << "the backoff starts again for a new owner";
    EXPECT_EQ(toldAt, std::vector<double>{103});
    EXPECT_TRUE(identity.isScanner(owner));

    askedAt.clear();
    owner = ":1.7";
    EXPECT_FALSE(identity.isScanner(owner));
    time.runUntil(300.0);
    EXPECT_EQ(askedAt, (std::vector<double>{200, 201})) << "no status object, once answered, is final";
    // Unchanged: an owner that answers late without a status object is not announced.
    EXPECT_EQ(toldAt, std::vector<double>{103});
}

}  // namespace
