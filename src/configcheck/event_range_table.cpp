/*
 * Works out which defined events each Event element really governs when the first element to cover
 * an event keeps it. Elements must be added in the order in which they take precedence, and the
 * report is made after the last one.
 */
#include "configcheck/event_range_table.h"

#include <algorithm>

namespace android {
namespace Vantrix {
// `definedIds` must be in ascending order, because the lookups are binary searches. `takenBy` runs
// parallel to it: 0 means free, otherwise it holds the element's index plus 1.
EventRangeTable::EventRangeTable(const std::vector<uint32_t> &definedIds)
    : ids(definedIds), takenBy(definedIds.size(), 0)
{
}

size_t EventRangeTable::Add(size_t line, const std::vector<EventRange> &ranges)
{
    Element element;
    element.line = line;
    element.ranges = ranges;
    size_t index = elements.size();
    for (const EventRange &range : ranges) {
        if (range.begin > range.end) {
            continue;
        }
        // With ids 10, 20 and 30, a first range 10-20 takes 10 and 20; a later 20-30 covers two
        // events but governs only 30.
        auto first = std::lower_bound(ids.begin(), ids.end(), range.begin);
        auto last = std::upper_bound(ids.begin(), ids.end(), range.end);
        for (auto it = first; it != last; ++it) {
            size_t slot = static_cast<size_t>(it - ids.begin());
            ++element.covered;
            if (takenBy[slot] == 0) {
                takenBy[slot] = index + 1;
                element.governed.push_back(*it);
            } else if (takenBy[slot] != index + 1 && element.takenByLine == 0) {
                // Only the first conflict is kept. The owner is already stored in `elements`, as
                // ids taken by this same element are excluded.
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
        for (const EventRange &range : element.ranges) {
            auto first = std::lower_bound(ids.begin(), ids.end(), range.begin);
            // The first id not below the start decides alone: if it lies above the end, the range
            // holds none.
            bool holdsDefined = first != ids.end() && *first <= range.end;
            if (range.begin > range.end) {
                report.Add(file, element.line,
                           "range " + range.Text() + " is empty (its start is above its end)");
            } else if (holdsDefined) {
                continue;
            } else if (range.begin == range.end) {
                report.Add(file, element.line,
                           "event " + std::to_string(range.begin) + " is not defined in event.xml");
            } else {
                report.Add(file, element.line,
                           "no event of " + range.Text() + " is defined in event.xml");
            }
        }
        // An element that covers no defined event is left out here, since its ranges were reported
        // above.
        if (element.covered > 0 && element.governed.empty()) {
            report.Add(file, element.line,
                       "every event this Event covers is taken by the earlier Event at line " +
                           std::to_string(element.takenByLine) + ", so it never applies");
        }
    }
}

}  // namespace Vantrix
}  // namespace android
