/*
 * Checks what JournalWriter hands to the journal for an event, and how it tells whether a file
 * descriptor is the journal's stream. The first fixture gives the writer a send callback that
 * parses the iovec array back into a name-to-value map, so the tests compare whole entries without
 * a journal running. The stream tests take the device and inode of a fresh socket from fstat,
 * build a variable text from them per row, and ask isJournalStream whether text and descriptor
 * agree.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/JournalWriter.h"

using platform::JournalWriter;
using platform::LogPriority;

namespace {

// The fields of each entry handed to the journal, as "NAME" -> value.
class JournalWriterTest : public ::testing::Test {
protected:
    using Entry = std::map<std::string, std::string>;

    // The callback appends to entries, which is declared after writer and so constructed later; it
    // must not run before the fixture is complete. The tests call write() from their bodies, when
    // both members exist.
    JournalWriter writer{[this](const iovec* fields, int count) {
        Entry entry;
        for (int i = 0; i < count; ++i) {
            // An iovec carries a length and no terminating zero, so the string is built from both.
            const std::string field(static_cast<const char*>(fields[i].iov_base), fields[i].iov_len);
            // The first '=' splits the field, so a value may itself contain '='.
            const auto equals = field.find('=');
            EXPECT_NE(equals, std::string::npos) << field;
            // The map would silently overwrite a repeated name, so duplicates are caught before
            // the assignment.
            EXPECT_EQ(entry.count(field.substr(0, equals)), 0U) << field;
            entry[field.substr(0, equals)] = field.substr(equals + 1);
        }
        entries.push_back(entry);
        // Zero reports success to the writer; the failing sender further down returns a negative
        // errno value instead.
        return 0;
    }};
    std::vector<Entry> entries;
};

TEST_F(JournalWriterTest, OneEntryPerEventWithPriorityIdentifierThreadAndPlace)
{
    // Captured once and passed to the three calls, so CODE_LINE is the number of this line and not
    // that of a write() call.
    const auto where = std::source_location::current();
    writer.write(LogPriority::Info, where, "TBBeaconScanner state = 5");
    writer.write(LogPriority::Debug, where, "kCFRunLoopEntry: enter runloop.");
    writer.write(LogPriority::Warning, where, "BlueZ: system bus connection lost: gone");

    ASSERT_EQ(entries.size(), 3U);
    // Comparing the whole map also fails on an extra or a missing field, not just on a wrong
    // value.
    EXPECT_EQ(entries[0],
              (Entry{{"MESSAGE", "TBBeaconScanner state = 5"},
                     {"PRIORITY", "6"},
                     {"SYSLOG_IDENTIFIER", program_invocation_short_name},
                     {"TID", std::to_string(::gettid())},
                     {"CODE_FILE", where.file_name()},
                     {"CODE_LINE", std::to_string(where.line())},
                     {"CODE_FUNC", where.function_name()}}));
    // Priorities are the syslog levels as decimal text: 7 is debug, 4 is warning, and the 6 above
    // is info.
    EXPECT_EQ(entries[1].at("PRIORITY"), "7");
    EXPECT_EQ(entries[2].at("PRIORITY"), "4");
}

TEST_F(JournalWriterTest, AMultiLineEventIsOneEntryWithItsTextIntact)
{
    const std::string text = "jsonData as string:\n[\n  {\n    \"name\": \"Lobby\"\n  }\n]";
    writer.write(LogPriority::Info, std::source_location::current(), text);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].at("MESSAGE"), text);
}

TEST_F(JournalWriterTest, AFailedSendDropsTheEntry)
{
    JournalWriter failing([](const iovec*, int) { return -ECONNREFUSED; });
    failing.write(LogPriority::Info, std::source_location::current(), "start beacon scan...");
    // The check is that write() comes back without throwing although the sender refused the entry.
    SUCCEED();
}

struct StreamRow {
    const char* name;
    // Builds the text while the test runs, because the socket's device and inode are unknown when
    // the rows are instantiated.
    std::string (*variable)(const struct stat& fd);
    bool matches;
};

void PrintTo(const StreamRow& row, std::ostream* out)
{
    *out << row.name;
}

class JournalStreamTest : public ::testing::TestWithParam<StreamRow> {};

// A real stream socket stands in for the journal's stream on the fd.
TEST_P(JournalStreamTest, MatchesOnlyTheDeviceAndInodeOfTheFd)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    struct stat status {};
    ASSERT_EQ(::fstat(pair[0], &status), 0);
    const auto& row = GetParam();
    const std::string variable = row.variable(status);
    EXPECT_EQ(JournalWriter::isJournalStream(variable.c_str(), pair[0]), row.matches) << variable;
    ::close(pair[0]);
    ::close(pair[1]);
}

// With device 8 and inode 41, "8:41" is the one text that matches; "8:42", "9:41", "8:41x", "8",
// the empty text and "-8:41" must all be refused.
INSTANTIATE_TEST_SUITE_P(
    Variables, JournalStreamTest,
    ::testing::Values(
        StreamRow{"DeviceAndInode", [](const struct stat& s) { return fmt::format("{}:{}", s.st_dev, s.st_ino); },
                  true},
        StreamRow{"OtherInode", [](const struct stat& s) { return fmt::format("{}:{}", s.st_dev, s.st_ino + 1); },
                  false},
        StreamRow{"OtherDevice", [](const struct stat& s) { return fmt::format("{}:{}", s.st_dev + 1, s.st_ino); },
                  false},
        StreamRow{"TrailingText",
                  [](const struct stat& s) { return fmt::format("{}:{}x", s.st_dev, s.st_ino); }, false},
        StreamRow{"NoSeparator", [](const struct stat& s) { return fmt::format("{}", s.st_dev); }, false},
        StreamRow{"Empty", [](const struct stat&) { return std::string(); }, false},
        StreamRow{"Negative", [](const struct stat& s) { return fmt::format("-{}:{}", s.st_dev, s.st_ino); },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalStreamDetectionTest, NoVariableOrAClosedFdIsNotTheJournal)
{
    EXPECT_FALSE(JournalWriter::isJournalStream(nullptr, STDERR_FILENO));
    // fstat fails on -1. The text "0:0" would equal a zeroed stat structure, so this catches a
    // failure that is ignored.
    EXPECT_FALSE(JournalWriter::isJournalStream("0:0", -1));
}

}  // namespace
