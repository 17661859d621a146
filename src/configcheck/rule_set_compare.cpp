/*
 * Turns two computed budgets into text lines, one per difference, and notes whether some bound
 * grew. The constructor does all the work: it goes through the rows of the older budget, then
 * those found only in the newer one, then the two totals, and last the fleet figures. Rows are
 * paired by label, and a pair passes through its limits, events, collected items and figures in
 * that order, so the lines of one row stay together. The comparing methods read the budgets
 * through reference members, while the results live in the object itself.
 */
#include "configcheck/rule_set_compare.h"

#include <set>

#include "configcheck/budget_report.h"

namespace android {
namespace Vantrix {
namespace {

// Null means that the budget has no row of that label, which the callers read as added or removed.
// The pointer leads into the budget's own rows, so it lasts no longer than they do.
const RuleBudget::Row *FindRow(const RuleBudget::Result &budget, const std::string &label)
{
    for (const RuleBudget::Row &row : budget.rows) {
        if (row.Label() == label) {
            return &row;
        }
    }
    return nullptr;
}

const RuleBudget::EventCost *FindEvent(const RuleBudget::Result &budget, uint32_t id)
{
    auto found = budget.events.find(id);
    return found == budget.events.end() ? nullptr : &found->second;
}

// The row that tells about an event: its sub-domain's, else its domain's or group's.
bool Tells(const RuleBudget::EventCost *cost, const std::string &label)
{
    // The sub-row wins when there is one: an event with row D and sub-row S is told under S and
    // not under D, so it does not appear twice.
    return cost != nullptr && (cost->subRow.empty() ? cost->row : cost->subRow) == label;
}

// Wider than Tells: an event with a sub-row matches both labels, so what it collects counts for
// the domain as well as for the sub-domain.
bool InRowOrSub(const RuleBudget::EventCost *cost, const std::string &label)
{
    return cost != nullptr && (cost->row == label || cost->subRow == label);
}

// Callers pass two different values, as equal ones would read as lowered. 5 and 10 give " raised 5
// -> 10".
std::string Direction(uint64_t before, uint64_t after)
{
    return (after > before ? " raised " : " lowered ") + std::to_string(before) + " -> " +
           std::to_string(after);
}

std::set<std::string> Collected(const RuleBudget::Result &budget, const std::string &label)
{
    std::set<std::string> all;
    for (const auto &entry : budget.events) {
        if (InRowOrSub(&entry.second, label)) {
            all.insert(entry.second.collects.begin(), entry.second.collects.end());
        }
    }
    return all;
}

}  // namespace

RuleSetCompare::RuleSetCompare(const RuleBudget::Result &before, const RuleBudget::Result &after,
                               uint64_t devices)
    : before(before), after(after)
{
    for (const RuleBudget::Row &row : before.rows) {
        CompareRow(&row, FindRow(after, row.Label()));
    }
    // The first loop could not see rows that exist only in the newer budget; the test keeps shared
    // rows from being compared twice.
    for (const RuleBudget::Row &row : after.rows) {
        if (FindRow(before, row.Label()) == nullptr) {
            CompareRow(nullptr, &row);
        }
    }
    CompareRow(&before.total, &after.total);
    if (devices == 0) {
        return;
    }
    const std::string fleet = "fleet of " + std::to_string(devices) + " devices per day";
    auto was = BudgetReport::FleetOf(before, devices).Named();
    auto now = BudgetReport::FleetOf(after, devices).Named();
    // Figures are paired by position, so both lists must hold the same figures in the same order.
    for (size_t i = 0; i < was.size(); ++i) {
        CompareFigure(fleet, was[i].first, was[i].second, now[i].second);
    }
}

void RuleSetCompare::Add(const std::string &label, const std::string &what)
{
    lines.push_back(label + ": " + what);
}

void RuleSetCompare::CompareRow(const RuleBudget::Row *was, const RuleBudget::Row *now)
{
    // Stands in for the missing side of an added or removed row, so that its figures are still
    // compared, against those of a default row. At least one of the two pointers must be set.
    const RuleBudget::Row none;
    const std::string label = (now != nullptr ? now : was)->Label();
    if (was == nullptr) {
        Add(label, "added");
    } else if (now == nullptr) {
        Add(label, "removed");
    } else if (now->kind != "device") {
        CompareLimits(label, was->limits, now->limits);
    }
    // Events and collected items belong to the single rows; the total has only figures to compare.
    if (label != before.total.Label()) {
        CompareEvents(label);
        CompareCollects(label);
    }
    auto old = BudgetReport::Figures(was != nullptr ? *was : none);
    auto fresh = BudgetReport::Figures(now != nullptr ? *now : none);
    for (size_t i = 0; i < old.size(); ++i) {
        CompareFigure(label, old[i].first, old[i].second, fresh[i].second);
    }
}

void RuleSetCompare::CompareLimits(const std::string &label, const RuleBudget::Limits &was,
                                   const RuleBudget::Limits &now)
{
    const std::pair<const char *, std::pair<uint32_t, uint32_t>> limits[] = {
        {"dailyCnt", {was.dailyCnt, now.dailyCnt}},
        {"maxLogCnt", {was.maxLogCnt, now.maxLogCnt}},
        {"logSpace", {was.logSpace, now.logSpace}},
    };
    for (const auto &[name, values] : limits) {
        // A dailyCnt going from 10 to 20 gives "dailyCnt raised 10 -> 20".
        if (values.first != values.second) {
            Add(label, name + Direction(values.first, values.second));
        }
    }
    if (was.logSame != now.logSame) {
        Add(label, now.logSame ? "logSame set: log spacing counts across the range"
                               : "logSame cleared: log spacing counts per event");
    }
}

void RuleSetCompare::CompareEvents(const std::string &label)
{
    // Ids from both budgets, so that events stored on one side only are found too; the set drops
    // duplicates and gives ascending order.
    std::set<uint32_t> ids;
    for (const auto *budget : {&before, &after}) {
        for (const auto &entry : budget->events) {
            if (Tells(&entry.second, label)) {
                ids.insert(entry.first);
            }
        }
    }
    for (uint32_t id : ids) {
        const RuleBudget::EventCost *was = FindEvent(before, id);
        const RuleBudget::EventCost *now = FindEvent(after, id);
        // An event that moved is told about where it is now.
        if (Tells(now, label) || (now == nullptr && Tells(was, label))) {
            CompareEvent(label, id, was, now);
        }
    }
}

void RuleSetCompare::CompareEvent(const std::string &label, uint32_t id,
                                  const RuleBudget::EventCost *was,
                                  const RuleBudget::EventCost *now)
{
    const std::string event = "event " + std::to_string(id);
    // With one side missing there is nothing further to compare, and the code below needs both
    // pointers.
    if (was == nullptr || now == nullptr) {
        Add(label, event + (was == nullptr ? " newly stored" : " no longer stored"));
        return;
    }
    // A change that the row's own limit explains is told once, with that limit.
    const RuleBudget::Row *wasRow = FindRow(before, label);
    const RuleBudget::Row *nowRow = FindRow(after, label);
    // If row and event both go from 10 to 20, CompareLimits has told it already. An event moved
    // here from a row with limit 10 to this one with an unchanged 20 is told, since this row's old
    // limit, 20, is not the event's old 10.
    const bool rowLimit = wasRow != nullptr && nowRow != nullptr &&
                          wasRow->limits.dailyCnt == was->dailyCnt &&
                          nowRow->limits.dailyCnt == now->dailyCnt;
    if (was->dailyCnt != now->dailyCnt && !rowLimit) {
        Add(label, event + " daily limit" + Direction(was->dailyCnt, now->dailyCnt));
    }
    if (!was->Collects() && now->Collects()) {
        Add(label, event + " newly collects logs");
    } else if (was->Collects() && !now->Collects()) {
        // Rules that are still there but collect nothing mean silencing; without rules the
        // collection has simply ended.
        Add(label, event + (now->hasRules
                                ? " newly silenced: the policy or the collector refuses every rule"
                                : " no longer collects logs"));
    }
}

// Compares the row's whole sets, so an item that passes from one event to another within the row
// gives no line.
void RuleSetCompare::CompareCollects(const std::string &label)
{
    const std::set<std::string> was = Collected(before, label);
    const std::set<std::string> now = Collected(after, label);
    for (const std::string &what : now) {
        if (was.count(what) == 0) {
            Add(label, "collects " + what);
        }
    }
    for (const std::string &what : was) {
        if (now.count(what) == 0) {
            Add(label, "no longer collects " + what);
        }
    }
}

void RuleSetCompare::CompareFigure(const std::string &label, const std::string &name,
                                   const RuleBudget::Figure &was, const RuleBudget::Figure &now)
{
    // A new reason text alone is no change; only the bound's presence and its value count.
    if (was.bounded == now.bounded && was.value == now.value) {
        return;
    }
    const bool grew = was.GrowsTo(now);
    // Stays true once set, whichever row, total or fleet figure set it.
    grows = grows || grew;
    std::string what = name + " " + was.Text() + " -> " + now.Text();
    if (!now.bounded) {
        what += " (" + now.why + ")";
    }
    Add(label, what + (grew ? " grows" : " shrinks"));
}

}  // namespace Vantrix
}  // namespace android
