/*
 * Turns list text into numbered lines of words for the subclasses, whose Parse is called by Load
 * and builds the entries from Lines, passing rejected lines to Report.
 */
#include "config/list_file.h"

#include <sstream>

#include "utils/file_util.h"

namespace android {
namespace Vantrix {

bool ListFile::Load(const std::string &path, std::vector<Problem> *problems)
{
    mSource = path;
    std::string text;
    if (!FileUtil::IsRegularFile(path) || !FileUtil::LoadStringFromFile(path, text)) {
        // Parsing an empty text drops the entries of an earlier load, so a failed load does not
        // leave the old list in force.
        Parse("", nullptr);
        return false;
    }
    Parse(text, problems);
    return true;
}

std::vector<ListFile::Line> ListFile::Lines(const std::string &text)
{
    std::vector<Line> lines;
    std::istringstream stream(text);
    std::string line;
    // Skipped lines are counted too, so messages give the line as an editor shows it: an entry
    // after one comment and one blank line is number 3.
    for (size_t number = 1; std::getline(stream, line); ++number) {
        // Blank as the words are split: any white space, vertical tab and form feed too.
        size_t first = line.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        Line entry;
        entry.number = number;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            entry.words.push_back(word);
        }
        if (!entry.words.empty()) {
            lines.push_back(std::move(entry));
        }
    }
    return lines;
}

void ListFile::Report(std::vector<Problem> *problems, size_t line, const std::string &message)
{
    if (problems != nullptr) {
        problems->push_back({line, message});
    }
}

}  // namespace Vantrix
}  // namespace android
