// What changes between two rule sets, for gating a roll-out ("vantrix --check-config
// --compare OLD NEW"): per domain, sub-domain and id group, the limits raised or lowered,
// events newly stored or no longer stored, events that newly collect logs, no longer do, or
// are newly silenced (they have rules, but the policy or the collector refuses every one),
// what is added to or removed from collection, and every bound of the budget that changes,
// per device and, for a fleet, per day. One thread.
#ifndef VANTRIX_CONFIGCHECK_RULE_SET_COMPARE_H
#define VANTRIX_CONFIGCHECK_RULE_SET_COMPARE_H

#include <cstdint>
#include <string>
#include <vector>

#include "configcheck/rule_budget.h"

namespace android {
namespace Vantrix {

class RuleSetCompare {
  public:
    // `devices` 0: no fleet figures.
    RuleSetCompare(const RuleBudget::Result &before, const RuleBudget::Result &after,
                   uint64_t devices);

    // One line per change, "LABEL: what changed".
    const std::vector<std::string> &Lines() const { return lines; }
    // True when some bound grows or becomes unbounded.
    bool Grows() const { return grows; }

  private:
    void CompareRow(const RuleBudget::Row *before, const RuleBudget::Row *after);
    void CompareLimits(const std::string &label, const RuleBudget::Limits &before,
                       const RuleBudget::Limits &after);
    void CompareEvents(const std::string &label);
    void CompareEvent(const std::string &label, uint32_t id, const RuleBudget::EventCost *before,
                      const RuleBudget::EventCost *after);
    void CompareCollects(const std::string &label);
    void CompareFigure(const std::string &label, const std::string &name,
                       const RuleBudget::Figure &before, const RuleBudget::Figure &after);
    void Add(const std::string &label, const std::string &what);

    const RuleBudget::Result &before;
    const RuleBudget::Result &after;
    std::vector<std::string> lines;
    bool grows = false;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_RULE_SET_COMPARE_H
