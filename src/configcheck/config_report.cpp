/*
 * Collects problems in the order they are found and turns them into sorted, unique text lines on
 * request. Adding never filters anything; order and duplicates are settled only when the lines are
 * made, so a report can be printed and then added to again.
 */
#include "configcheck/config_report.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "utils/rule_file.h"

namespace android {
namespace Vantrix {

void ConfigReport::Add(const std::string &file, size_t line, const std::string &message)
{
    problems.push_back(Problem{file, line, message});
}

void ConfigReport::AddReadFailure(const std::string &file, const XmlParser::ReadError &error,
                                  const std::string &whenMissing)
{
    // Absence is tested first, so a missing file is described by its effect on the daemon and not
    // by the parser's error.
    if (!RuleFile::Exists(file)) {
        Add(file, 0, "is missing: " + whenMissing);
    } else if (error.line > 0) {
        Add(file, static_cast<size_t>(error.line), "malformed XML: " + error.message);
    } else {
        Add(file, 0, error.message);
    }
}

std::vector<std::string> ConfigReport::Lines() const
{
    std::map<std::string, size_t> fileOrder;
    for (const auto &problem : problems) {
        // emplace leaves a known file alone, so each file keeps the number of its first report: 0,
        // then 1, and so on.
        fileOrder.emplace(problem.file, fileOrder.size());
    }
    std::vector<const Problem *> sorted;
    for (const auto &problem : problems) {
        sorted.push_back(&problem);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&fileOrder](const Problem *a, const Problem *b) {
                         return std::make_tuple(fileOrder[a->file], a->line) <
                                std::make_tuple(fileOrder[b->file], b->line);
                     });
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (const Problem *problem : sorted) {
        std::string text = problem->file + ":";
        if (problem->line > 0) {
            text += std::to_string(problem->line) + ":";
        }
        text += " " + problem->message;
        if (seen.insert(text).second) {
            lines.push_back(text);
        }
    }
    return lines;
}

}  // namespace Vantrix
}  // namespace android
