#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/ScannerIdentity.h"

namespace {

// The status object is asked once per owner, whatever the number of
// messages checked against it, and again only for a new owner.
TEST(ScannerIdentity, AsksEachOwnerOnce)
{
    std::vector<std::string> asked;
    ScannerIdentity identity([&asked](const std::string& owner) -> std::optional<platform::Dictionary> {
        asked.push_back(owner);
        if (owner == ":1.9") {
            return std::nullopt;
        }
        return platform::Dictionary{{"Version", "1.0.0"}};
    });

    EXPECT_FALSE(identity.isScanner("")) << "no owner, no question";
    EXPECT_TRUE(identity.isScanner(":1.7"));
    EXPECT_TRUE(identity.isScanner(":1.7"));
    EXPECT_FALSE(identity.isScanner(":1.9")) << "an owner without the status object";
    EXPECT_FALSE(identity.isScanner(":1.9"));
    EXPECT_TRUE(identity.isScanner(":1.12"));
    EXPECT_EQ(identity.status(":1.12")->at("Version"), platform::Value("1.0.0"));
    EXPECT_EQ(asked, (std::vector<std::string>{":1.7", ":1.9", ":1.12"}));
}

}  // namespace
