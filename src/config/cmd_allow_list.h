// The commands that log-collection rules of a cloud copy of "event_upload.xml" may run. A
// cloud rule file is downloaded input and its commands would run as root, so a command
// from a cloud folder runs only when an entry of this list admits it; the rules of the
// system copy run as they are. The list is the file "cmd_allowlist" of the system
// configuration folder, which no cloud copy overrides. Each line is one entry: words
// separated by blanks, "#" starts a comment line. The first word is the program as the
// rule writes it; each further word is an argument, either literal or one of the classes
// "<number>" (decimal digits) and "<word>" (letters, digits and "_.,:=+@-", not starting
// with "-"), so that no admitted program is handed a path or an option of the rule
// writer's choosing. An entry of literal words alone admits exactly that command line.
// Commands are cut at every single blank and run without a shell (CmdProcessor), and an
// entry must admit every argument that cut yields: nothing else can ride along.
// Constant after Load; any thread may read.
#ifndef VANTRIX_CONFIG_CMD_ALLOW_LIST_H
#define VANTRIX_CONFIG_CMD_ALLOW_LIST_H

#include <cstddef>
#include <string>
#include <vector>

#include "config/list_file.h"

namespace android {
namespace Vantrix {

class CmdAllowList : public ListFile {
  public:
    static constexpr const char *kFileName = "cmd_allowlist";
    static constexpr const char *kNumberClass = "<number>";
    static constexpr const char *kWordClass = "<word>";
    // Longest argument a class admits: names of services and buffers, counts of lines.
    static constexpr size_t kMaxClassArgBytes = 64;

    CmdAllowList() : ListFile(kFileName) {}

    // Lines that begin with a class or name an unknown one are ignored. A list that could
    // not be read admits nothing.
    void Parse(const std::string &text, std::vector<Problem> *problems = nullptr) override;

    // True when an entry admits the command line, cut as the command runner cuts it.
    bool Admits(const std::string &command) const;

    size_t Size() const { return mEntries.size(); }

  private:
    struct Entry {
        std::vector<std::string> words;
        size_t line = 0;
    };
    static bool ArgumentFits(const std::string &pattern, const std::string &argument);

    std::vector<Entry> mEntries;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_CMD_ALLOW_LIST_H
