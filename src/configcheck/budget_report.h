// How the budget of a rule set is shown: the table that "vantrix --check-config --budget"
// prints after the check's lines, the same as one JSON document (--budget-json), and the
// worst case per day of a fleet of N devices, with the upload gates applied where they bound
// what leaves the devices. One thread.
#ifndef VANTRIX_CONFIGCHECK_BUDGET_REPORT_H
#define VANTRIX_CONFIGCHECK_BUDGET_REPORT_H

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "configcheck/rule_budget.h"

namespace android {
namespace Vantrix {

class BudgetReport {
  public:
    using Figure = RuleBudget::Figure;

    // A fleet's day: what all devices store and make, and what the gates let them hand over.
    struct Fleet {
        uint64_t devices = 0;
        Figure eventsStored;
        Figure packsMade;
        Figure bytesMade;
        Figure packsUploaded;
        Figure bytesUploaded;
        Figure infoLinesUploaded;

        // The figures by name, in the order they are shown.
        std::vector<std::pair<std::string, Figure>> Named() const;
    };

    static Fleet FleetOf(const RuleBudget::Result &budget, uint64_t devices);
    // A row's figures by name, in the order of the table's columns.
    static std::vector<std::pair<std::string, Figure>> Figures(const RuleBudget::Row &row);

    // The table; `devices` 0: no fleet line.
    static std::string Text(const RuleBudget::Result &budget, uint64_t devices);
    // The same as JSON, with the check's problem lines.
    static Json::Value ToJson(const RuleBudget::Result &budget, uint64_t devices,
                              const std::vector<std::string> &problems);

  private:
    static Json::Value RowJson(const RuleBudget::Row &row);
    static Json::Value FigureJson(const Figure &figure);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_BUDGET_REPORT_H
