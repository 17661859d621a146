/*
 * Decides whether a command line may run, by matching it word for word against entries parsed from
 * a text list. Parse fills mEntries with the lines that pass its checks and reports the others;
 * Admits cuts a command into arguments and looks for one entry that fits them all. Until an entry
 * is parsed, every command is refused.
 */
#include "config/cmd_allow_list.h"

#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Besides letters and digits, what a "<word>" argument may hold: no "/", no blank, nothing
// a shell or a program would read as a path, a redirection or a substitution.
constexpr const char *kWordPunctuation = "_.,:=+@-";

bool IsClass(const std::string &word)
{
    // The length test comes first because front() and back() are undefined on an empty string.
    return word.size() >= 2 && word.front() == '<' && word.back() == '>';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlnum(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void CmdAllowList::Parse(const std::string &text, std::vector<Problem> *problems)
{
    // A new parse replaces the old entries instead of adding to them.
    mEntries.clear();
    for (ListFile::Line &line : ListFile::Lines(text)) {
        std::string why;
        if (IsClass(line.words[0])) {
            why = "an entry begins with its program, not with " + line.words[0];
        }
        for (const std::string &word : line.words) {
            // Only the first problem of a line is kept, so a bad line yields one report.
            if (why.empty() && IsClass(word) && word != kNumberClass && word != kWordClass) {
                why = "unknown argument class " + word + " (the classes are " + kNumberClass +
                      " and " + kWordClass + ")";
            }
        }
        if (!why.empty()) {
            Report(problems, line.number, why + ": the line is ignored");
            continue;
        }
        mEntries.push_back({std::move(line.words), line.number});
    }
}

// "<number>" takes "500" but not "-5"; "<word>" takes "main-1" but not "-f", since "-" fits only
// after the first character. Any other pattern must equal the argument exactly.
bool CmdAllowList::ArgumentFits(const std::string &pattern, const std::string &argument)
{
    if (pattern == kNumberClass || pattern == kWordClass) {
        if (argument.empty() || argument.size() > kMaxClassArgBytes) {
            return false;
        }
        const bool number = pattern == kNumberClass;
        for (size_t i = 0; i < argument.size(); ++i) {
            const char c = argument[i];
            bool fits = number ? IsDigit(c)
                               : IsAlnum(c) ||
                                     (i > 0 &&
                                      std::string(kWordPunctuation).find(c) != std::string::npos) ||
                                     (i == 0 && c == '_');
            if (!fits) {
                return false;
            }
        }
        return true;
    }
    return pattern == argument;
}

bool CmdAllowList::Admits(const std::string &command) const
{
    if (command.empty()) {
        return false;
    }
    std::vector<std::string> args;
    for (const std::string &piece : StringUtil::SplitStr(command, ' ')) {
        args.push_back(piece);
    }
    for (const Entry &entry : mEntries) {
        // Equal word counts are required before args[0] is read; Parse has already read words[0]
        // of each stored entry, so args is not empty here.
        if (entry.words.size() != args.size() || entry.words[0] != args[0]) {
            continue;
        }
        bool fits = true;
        for (size_t i = 1; fits && i < args.size(); ++i) {
            fits = ArgumentFits(entry.words[i], args[i]);
        }
        if (fits) {
            return true;
        }
    }
    return false;
}

}  // namespace Vantrix
}  // namespace android
