// A plain-text list of the system configuration folder ("log_roots", "cmd_allowlist"): one
// entry a line, words separated by blanks and tabs, "#" starts a comment line, blank lines
// are ignored. Subclasses say what an entry is. Constant after Load or Parse; any thread
// may read.
#ifndef VANTRIX_CONFIG_LIST_FILE_H
#define VANTRIX_CONFIG_LIST_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace android {
namespace Vantrix {

class ListFile {
  public:
    // A line that is no entry of the list: it is ignored.
    struct Problem {
        size_t line = 0;
        std::string message;
    };

    virtual ~ListFile() = default;

    // Reads the list at `path`; false when it cannot be read (the list is then empty).
    // Lines that are no entry go to `problems` when given.
    bool Load(const std::string &path, std::vector<Problem> *problems = nullptr);
    // Replaces the list with the entries of `text`.
    virtual void Parse(const std::string &text, std::vector<Problem> *problems = nullptr) = 0;

    // Where the list was read from (its file name when parsed from text), for messages.
    const std::string &Source() const { return mSource; }

  protected:
    // One entry line: its 1-based number and its words (at least one).
    struct Line {
        size_t number = 0;
        std::vector<std::string> words;
    };

    explicit ListFile(const char *fileName) : mSource(fileName) {}
    // The entry lines of the text, in order.
    static std::vector<Line> Lines(const std::string &text);
    static void Report(std::vector<Problem> *problems, size_t line, const std::string &message);

  private:
    std::string mSource;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_LIST_FILE_H
