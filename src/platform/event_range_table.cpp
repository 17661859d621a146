/*
 * Gives each defined event id to the first Event that covers it, then reports ranges and Events
 * that have no effect. Add must be called in file order, since an id once claimed stays with its
 * claimant. Report only reads what the Add calls recorded, so it comes after them.
 */
#include "platform/event_range_table.h"

#include <algorithm>

namespace android {
namespace Vantrix {
namespace {

std::string RangeText(const EventRangeTable::Range &range)
{
    return std::to_string(range.first) + "-" + std::to_string(range.second);
}

}  // namespace

// The ids must be in ascending order, because both methods search them by bisection; nothing here
// sorts them.
EventRangeTable::EventRangeTable(const std::vector<uint32_t> &definedIds)
    : ids(definedIds), takenBy(definedIds.size(), 0)
{
}

size_t EventRangeTable::Add(size_t line, const std::vector<Range> &ranges)
{
    Element element;
    element.line = line;
    element.ranges = ranges;
    size_t index = elements.size();
    for (const Range &range : ranges) {
        if (range.first > range.second) {
            // With ids 10, 20, 30, a range 30-10 would put the start iterator past the end one,
            // and the loop would never meet its stop.
            continue;
        }
        auto first = std::lower_bound(ids.begin(), ids.end(), range.first);
        auto last = std::upper_bound(ids.begin(), ids.end(), range.second);
        for (auto it = first; it != last; ++it) {
            size_t slot = static_cast<size_t>(it - ids.begin());
            ++element.covered;
            if (takenBy[slot] == 0) {
                // Stored as index plus one, so that 0 can mean unclaimed. With ids 10, 20, 30, a
                // first Event 10-20 claims two; a second, 20-30, covers two but governs only 30.
                takenBy[slot] = index + 1;
                element.governed.push_back(*it);
            } else if (takenBy[slot] != index + 1 && element.takenByLine == 0) {
                element.takenByLine = elements[takenBy[slot] - 1].line;
            }
        }
    }
    std::sort(element.governed.begin(), element.governed.end());
    elements.push_back(std::move(element));
    return index;
}

void EventRangeTable::Report(ConfigReport &report, const std::string &file) const
{
    for (const Element &element : elements) {
        for (const Range &range : element.ranges) {
            auto first = std::lower_bound(ids.begin(), ids.end(), range.first);
            bool holdsDefined = first != ids.end() && *first <= range.second;
            if (range.first > range.second) {
                report.Add(file, element.line,
                           "range " + RangeText(range) + " is empty (its start is above its end)");
            } else if (holdsDefined) {
                continue;
            } else if (range.first == range.second) {
                report.Add(file, element.line,
                           "event " + std::to_string(range.first) + " is not defined in event.xml");
            } else {
                report.Add(file, element.line,
                           "no event of " + RangeText(range) + " is defined in event.xml");
            }
        }
        // An Event covering no defined id is left out here, as its ranges were reported above.
        if (element.covered > 0 && element.governed.empty()) {
            report.Add(file, element.line,
                       "every event this Event covers is taken by the earlier Event at line " +
                           std::to_string(element.takenByLine) + ", so it never applies");
        }
    }
}

}  // namespace Vantrix
}  // namespace android
