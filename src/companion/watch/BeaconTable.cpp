#include "companion/watch/BeaconTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "companion/watch/RssiHistory.h"
#include "companion/watch/TerminalText.h"
#include "core/VisibleText.h"

namespace {

constexpr std::size_t kUuidWidth = 36;
constexpr std::size_t kNameWidth = 16;
constexpr std::size_t kIntegerWidth = 5;
constexpr std::size_t kDistanceWidth = 8;
constexpr std::size_t kZoneWidth = 9;
constexpr std::size_t kAgeWidth = 7;
// Plain lines have no columns, but a name still has a sane length.
constexpr std::size_t kPlainTextWidth = 256;
constexpr const char* kMissing = "?";

bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0U) == 0x80U;
}

}  // namespace

std::vector<std::string> BeaconTable::tableLines(const std::vector<BeaconRow>& rows, double now, std::size_t width,
                                                 const RssiHistory* history, std::size_t maxLines, bool colourZones)
{
    // One entry per column, in display order: its title, narrowest and
    // widest form, alignment, when it goes (0: never; lower goes first) and
    // its text for a row (the sparkline's depends on the width it gets).
    struct Column {
        const char* title;
        std::size_t minWidth;
        std::size_t maxWidth;
        bool alignRight;
        int dropOrder;
        std::function<std::string(const BeaconRow&, std::size_t width)> text;
        // Wraps a row's padded cell in the terminal's colour, when shown in colour.
        std::function<std::string(const BeaconRow&, const std::string& cell)> colour = {};
    };
    std::vector<Column> columns = {
        {"UUID", 8, kUuidWidth, false, 4,
         [](const BeaconRow& r, std::size_t) { return r.proximityUUID.value_or(kMissing); }},
        {"MAJOR", 5, 5, true, 6, [](const BeaconRow& r, std::size_t) { return integerText(r.major); }},
        {"MINOR", 5, 5, true, 5, [](const BeaconRow& r, std::size_t) { return integerText(r.minor); }},
        {"NAME", 10, kNameWidth, false, 0,
         [](const BeaconRow& r, std::size_t) { return r.name.value_or(kMissing); }},
        {"RSSI", 4, 4, true, 0, [](const BeaconRow& r, std::size_t) { return integerText(r.rssi); }},
        {"DIST(m)", 7, 7, true, 3, [](const BeaconRow& r, std::size_t) { return distanceText(r.distance); }},
        {"ZONE", 9, 9, false, 2, [](const BeaconRow& r, std::size_t) { return zoneName(r); },
         colourZones ? zoneInColour : nullptr},
        {"AGE(s)", 6, 6, true, 1, [now](const BeaconRow& r, std::size_t) { return ageText(r.scanTime, now); }},
    };
    if (history != nullptr) {
        columns.push_back({"RSSI HISTORY", 12, RssiHistory::kSamplesKept, false, 7,
                           [history](const BeaconRow& r, std::size_t w) { return history->sparkline(r, w); }});
    }

    const auto needed = [&columns](auto widthOf) {
        std::size_t total = columns.empty() ? 0 : columns.size() - 1;
        for (const auto& c : columns) {
            total += widthOf(c);
        }
        return total;
    };
    while (needed([](const Column& c) { return c.minWidth; }) > width) {
        auto next = std::min_element(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
            const auto rank = [](const Column& c) { return c.dropOrder == 0 ? INT_MAX : c.dropOrder; };
            return rank(a) < rank(b);
        });
        if (next == columns.end() || next->dropOrder == 0) {
            break;
        }
        columns.erase(next);
    }

    // What is left goes to the growing columns in their order (UUID, NAME,
    // the sparkline): each takes what it can use before the next gets any,
    // so that the whole UUID shows as soon as the width allows it.
    std::vector<std::size_t> widths;
    for (const auto& c : columns) {
        widths.push_back(c.minWidth);
    }
    std::size_t spare = width - std::min(width, needed([](const Column& c) { return c.minWidth; }));
    for (std::size_t i = 0; i < columns.size() && spare > 0; ++i) {
        const auto growth = std::min(spare, columns[i].maxWidth - widths[i]);
        widths[i] += growth;
        spare -= growth;
    }

    const auto line = [&columns, &widths](auto textOf, const BeaconRow* row) {
        std::string text;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                text += ' ';
            }
            auto content = cell(textOf(columns[i], widths[i]), widths[i], columns[i].alignRight);
            text += row != nullptr && columns[i].colour ? columns[i].colour(*row, content) : content;
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    };
    std::vector<std::string> lines;
    lines.push_back(line([](const Column& c, std::size_t) { return std::string(c.title); }, nullptr));
    // The header, the rows that fit, and a line saying how many did not.
    maxLines = std::max<std::size_t>(maxLines, 2);
    const std::size_t shown = rows.size() + 1 <= maxLines ? rows.size() : maxLines - 2;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& row = rows[i];
        lines.push_back(line([&row](const Column& c, std::size_t w) { return c.text(row, w); }, &row));
    }
    if (shown < rows.size()) {
        lines.push_back(fmt::format("... and {} more", rows.size() - shown));
    }
    return lines;
}

std::string BeaconTable::zoneInColour(const BeaconRow& row, const std::string& cell)
{
    // Immediate green, near yellow, far red; an unknown zone stays plain.
    const char* colour = nullptr;
    switch (row.proximity.value_or(0)) {
    case 1: colour = "\x1b[32m"; break;
    case 2: colour = "\x1b[33m"; break;
    case 3: colour = "\x1b[31m"; break;
    default: return cell;
    }
    return colour + cell + "\x1b[0m";
}

std::string BeaconTable::cell(const std::string& text, std::size_t width, bool alignRight)
{
    // The one place a cell's text is escaped and cut, so that an escape is
    // counted in the width it takes.
    std::string out = printable(text, width);
    std::size_t codePoints = 0;
    for (char c : out) {
        codePoints += isContinuationByte(static_cast<unsigned char>(c)) ? 0 : 1;
    }
    const std::string padding(width > codePoints ? width - codePoints : 0, ' ');
    return alignRight ? padding + out : out + padding;
}

std::string BeaconTable::plainLine(const BeaconRow& row, double now)
{
    return fmt::format("{} major={} minor={} name=\"{}\" rssi={} distance={} zone={} age={}s",
                       printable(row.proximityUUID, kPlainTextWidth), integerText(row.major), integerText(row.minor),
                       printable(row.name, kPlainTextWidth), integerText(row.rssi), distanceText(row.distance),
                       zoneName(row), ageText(row.scanTime, now));
}

std::string BeaconTable::zoneName(const BeaconRow& row)
{
    auto zone = row.zone();
    if (zone.size() <= kZoneWidth || !row.proximity) {
        return zone;
    }
    return TerminalText::integer(*row.proximity, kZoneWidth);
}

std::string BeaconTable::printable(const std::optional<std::string>& text, std::size_t maxCodePoints)
{
    if (!text) {
        return kMissing;
    }
    return platform::VisibleText::escapedWithin(*text, maxCodePoints);
}

std::string BeaconTable::distanceText(const std::optional<double>& distance)
{
    if (!distance) {
        return kMissing;
    }
    if (*distance < 0.0) {
        return "-";
    }
    return TerminalText::number(*distance, 2, kDistanceWidth);
}

std::string BeaconTable::ageText(const std::optional<double>& scanTime, double now)
{
    if (!scanTime) {
        return kMissing;
    }
    return TerminalText::number(now - *scanTime, 1, kAgeWidth);
}

std::string BeaconTable::integerText(const std::optional<std::int64_t>& value)
{
    return value ? TerminalText::integer(*value, kIntegerWidth) : std::string(kMissing);
}
