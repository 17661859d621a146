// Which defined events each Event element of a rule file governs, where the first element
// in file order that covers a number wins (the upload rules, a filter section), and what is
// wrong with the ranges: an undefined event, a range holding no defined event, an element
// that earlier ones leave nothing to. One thread.
#ifndef VANTRIX_CONFIGCHECK_EVENT_RANGE_TABLE_H
#define VANTRIX_CONFIGCHECK_EVENT_RANGE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "configcheck/config_report.h"
#include "core/event_range.h"

namespace android {
namespace Vantrix {

class EventRangeTable {
  public:
    // `definedIds` ascending, each once; it must outlive the table.
    explicit EventRangeTable(const std::vector<uint32_t> &definedIds);

    // Adds the next element in file order and returns its index.
    size_t Add(size_t line, const std::vector<EventRange> &ranges);
    // The defined events that the element governs, ascending.
    const std::vector<uint32_t> &Governed(size_t index) const { return elements[index].governed; }
    // The problems of every element, each reported at the element's line.
    void Report(ConfigReport &report, const std::string &file) const;

  private:
    struct Element {
        size_t line = 0;
        std::vector<EventRange> ranges;
        std::vector<uint32_t> governed;
        size_t covered = 0;      // defined events in its ranges, taken or not
        size_t takenByLine = 0;  // the first earlier element that took one of them
    };

    const std::vector<uint32_t> &ids;
    std::vector<size_t> takenBy;  // per defined event: 1 + the index of its element; 0 free
    std::vector<Element> elements;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_EVENT_RANGE_TABLE_H
