#include "config/cmd_allow_list.h"

#include <sstream>

#include "utils/file_util.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kBlanks = " \t\r";
// Besides letters and digits, what a "<word>" argument may hold: no "/", no blank, nothing
// a shell or a program would read as a path, a redirection or a substitution.
constexpr const char *kWordPunctuation = "_.,:=+@-";

bool IsClass(const std::string &word)
{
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

bool CmdAllowList::Load(const std::string &path, std::vector<Problem> *problems)
{
    mEntries.clear();
    mSource = path;
    std::string text;
    if (!FileUtil::IsRegularFile(path) || !FileUtil::LoadStringFromFile(path, text)) {
        return false;
    }
    Parse(text, problems);
    mSource = path;
    return true;
}

void CmdAllowList::Parse(const std::string &text, std::vector<Problem> *problems)
{
    mEntries.clear();
    auto problem = [problems](size_t line, const std::string &message) {
        if (problems != nullptr) {
            problems->push_back({line, message});
        }
    };
    std::istringstream stream(text);
    std::string line;
    for (size_t number = 1; std::getline(stream, line); ++number) {
        size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        Entry entry;
        entry.line = number;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            entry.words.push_back(word);
        }
        if (IsClass(entry.words[0])) {
            problem(number, "an entry begins with its program, not with " + entry.words[0] +
                                ": the line is ignored");
            continue;
        }
        bool known = true;
        for (const std::string &w : entry.words) {
            if (IsClass(w) && w != kNumberClass && w != kWordClass) {
                problem(number, "unknown argument class " + w + " (the classes are " +
                                    kNumberClass + " and " + kWordClass + "): the line is ignored");
                known = false;
                break;
            }
        }
        if (known) {
            mEntries.push_back(std::move(entry));
        }
    }
}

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
