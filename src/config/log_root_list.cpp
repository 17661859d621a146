/*
 * Reads the list of log roots and finds the root that a path lies below, by comparing whole folder
 * names and never touching the file system. Parse and Find both cut paths with SplitAbsolute, so
 * the list and the paths looked up follow the same rules.
 */
#include "config/log_root_list.h"

namespace android {
namespace Vantrix {
namespace {

std::string Join(const std::vector<std::string> &names)
{
    std::string path;
    for (const auto &name : names) {
        path += "/" + name;
    }
    return path;
}

}  // namespace

// "/data//log/" gives data and log, and "/" gives true with no names. On false, names may hold the
// parts before the bad one: "/a/../b" leaves a.
bool LogRootList::SplitAbsolute(const std::string &path, std::vector<std::string> &names)
{
    names.clear();
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        // The last name has no slash after it. Without this step npos + 1 would wrap to 0 and the
        // loop would start over.
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string name = path.substr(start, end - start);
        if (name == "." || name == "..") {
            return false;
        }
        if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return true;
}

void LogRootList::Parse(const std::string &text, std::vector<Problem> *problems)
{
    mRoots.clear();
    auto problem = [problems](size_t line, const std::string &message) {
        Report(problems, line, message);
    };
    for (const ListFile::Line &line : ListFile::Lines(text)) {
        const std::vector<std::string> &words = line.words;
        const size_t number = line.number;
        std::vector<std::string> names;
        const std::string &path = words[0];
        if (!SplitAbsolute(path, names)) {
            problem(number, "\"" + path +
                                "\" is no absolute folder without \".\" or \"..\" names: the "
                                "line is ignored");
            continue;
        }
        if (names.empty()) {
            problem(number,
                    "\"/\" is no log root (it would admit every file): the line is "
                    "ignored");
            continue;
        }
        if (words.size() > 2 || (words.size() == 2 && words[1] != kReadOnlyWord)) {
            problem(number, "after the folder only the word " + std::string(kReadOnlyWord) +
                                " may follow: the line is ignored");
            continue;
        }
        Root root;
        // Rebuilding the path from its names gives one spelling per folder, so "/data/log/" and
        // "/data//log" are recognised as the same root below.
        root.path = Join(names);
        root.readOnly = words.size() == 2;
        root.line = number;
        bool repeated = false;
        // The first line for a folder wins, its readonly setting included: a later line can
        // neither add nor lift the ban on deleting.
        for (const Root &earlier : mRoots) {
            if (earlier.path == root.path) {
                problem(number, root.path + " is listed again (first at line " +
                                    std::to_string(earlier.line) + "): the line is ignored");
                repeated = true;
                break;
            }
        }
        if (!repeated) {
            mRoots.push_back(root);
        }
    }
}

// With the roots /data and /data/log, the path /data/log/a/b.txt gives /data/log and the names a
// and b.txt. The result points into mRoots, so it is valid only until the next Parse; why is
// written only when null is returned.
const LogRootList::Root *LogRootList::Find(const std::string &path, std::vector<std::string> &names,
                                           std::string &why) const
{
    names.clear();
    std::vector<std::string> parts;
    if (!SplitAbsolute(path, parts)) {
        why = path.empty() || path[0] != '/' ? "it is not an absolute path"
                                             : "it holds a \".\" or \"..\" name";
        return nullptr;
    }
    const Root *best = nullptr;
    size_t bestDepth = 0;
    std::vector<std::string> rootNames;
    for (const Root &root : mRoots) {
        SplitAbsolute(root.path, rootNames);
        // A root longer than the path cannot contain it, and one no deeper than the best so far
        // cannot improve on it, so the order of the list does not matter.
        if (rootNames.size() > parts.size() || (best != nullptr && rootNames.size() <= bestDepth)) {
            continue;
        }
        bool below = true;
        for (size_t i = 0; below && i < rootNames.size(); ++i) {
            // Whole names are compared, not text prefixes: the root /data/log does not admit
            // /data/logs/x.
            below = rootNames[i] == parts[i];
        }
        if (below) {
            best = &root;
            bestDepth = rootNames.size();
        }
    }
    if (best == nullptr) {
        why = mRoots.empty() ? "no log root is listed (" + Source() + " is missing or empty)"
                             : "it is not below a log root of " + Source();
        return nullptr;
    }
    names.assign(parts.begin() + static_cast<std::ptrdiff_t>(bestDepth), parts.end());
    return best;
}

}  // namespace Vantrix
}  // namespace android
