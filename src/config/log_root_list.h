// The log roots: the folders below which log-collection rules ("Path", "DynamicPath") may
// collect files, and delete them where the rule asks and the root allows it. The list is
// the file "log_roots" of the system configuration folder, which no cloud copy overrides:
// a rule file downloaded into a cloud folder must not reach the daemon's key, its database
// or any other file that root alone may read. One root a line, an absolute folder
// optionally followed by "readonly"; "#" starts a comment line. This reader only answers
// which root a path names, by its text; what is actually opened below a root is checked
// by the log collector. Constant after Load; any thread may read.
#ifndef VANTRIX_CONFIG_LOG_ROOT_LIST_H
#define VANTRIX_CONFIG_LOG_ROOT_LIST_H

#include <cstddef>
#include <string>
#include <vector>

#include "config/list_file.h"

namespace android {
namespace Vantrix {

class LogRootList : public ListFile {
  public:
    static constexpr const char *kFileName = "log_roots";
    // The word after a root that forbids deleting below it.
    static constexpr const char *kReadOnlyWord = "readonly";

    struct Root {
        std::string path;  // as written, without a trailing "/"; never "/"
        bool readOnly = false;
        size_t line = 0;
    };

    LogRootList() : ListFile(kFileName) {}

    // Lines that are no root (not absolute, "/", "." or ".." names, another word than
    // "readonly", a root listed again) are ignored.
    void Parse(const std::string &text, std::vector<Problem> *problems = nullptr) override;

    // The root below which the absolute `path` lies (the deepest one when roots nest), with
    // the names that lead from it to the path in `names` (none: the root itself). Null with
    // the reason in `why` when the path is not absolute, holds a "." or ".." name, or lies
    // below no root. Empty names (from "//") are skipped.
    const Root *Find(const std::string &path, std::vector<std::string> &names,
                     std::string &why) const;

    const std::vector<Root> &Roots() const { return mRoots; }

    // The names of an absolute path, empty ones skipped; false for a path that is not
    // absolute or holds a "." or ".." name.
    static bool SplitAbsolute(const std::string &path, std::vector<std::string> &names);

  private:
    std::vector<Root> mRoots;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_LOG_ROOT_LIST_H
