// What the configuration check found: one problem per line, each naming its file and, where
// the reader can tell, the line in it. One thread fills and prints a report.
#ifndef VANTRIX_CONFIGCHECK_CONFIG_REPORT_H
#define VANTRIX_CONFIGCHECK_CONFIG_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "config/xml_parser.h"

namespace android {
namespace Vantrix {

class ConfigReport {
  public:
    // `line` 0: the problem concerns the file as a whole, or the reader cannot tell the line.
    void Add(const std::string &file, size_t line, const std::string &message);
    // Why a rule file could not be read whole: missing (with what that means for the
    // daemon, `whenMissing`), empty, unreadable, or malformed at a line.
    void AddReadFailure(const std::string &file, const XmlParser::ReadError &error,
                        const std::string &whenMissing);
    // "FILE:LINE: message", or "FILE: message" without a line; files in the order they were
    // first reported, lines ascending within a file, each problem once.
    std::vector<std::string> Lines() const;
    bool Empty() const { return problems.empty(); }

  private:
    struct Problem {
        std::string file;
        size_t line;
        std::string message;
    };
    std::vector<Problem> problems;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_CONFIG_REPORT_H
