#include "platform/config_line.h"

#include <cstddef>

namespace android {
namespace Vantrix {
namespace {

// \s and \d of the expressions.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
// "." of the expressions: anything but a line terminator.
bool IsAny(char c)
{
    return c != '\n' && c != '\r';
}

size_t SkipSpaces(const std::string &line, size_t pos)
{
    while (pos < line.size() && IsSpace(line[pos])) {
        pos++;
    }
    return pos;
}
size_t SkipDigits(const std::string &line, size_t pos)
{
    while (pos < line.size() && IsDigit(line[pos])) {
        pos++;
    }
    return pos;
}

bool HasAt(const std::string &line, size_t pos, const char *word)
{
    return line.compare(pos, std::char_traits<char>::length(word), word) == 0;
}

// "\]\s*:(\d+)\s+(dynamic|static)" at `close` (the "]"): the end of the match, or 0.
size_t MatchPluginTail(const std::string &line, size_t close, std::string &delay, std::string &mode)
{
    size_t colon = SkipSpaces(line, close + 1);
    if (colon >= line.size() || line[colon] != ':') {
        return 0;
    }
    size_t digitsEnd = SkipDigits(line, colon + 1);
    if (digitsEnd == colon + 1) {
        return 0;
    }
    size_t word = SkipSpaces(line, digitsEnd);
    if (word == digitsEnd) {
        return 0;
    }
    for (const char *candidate : {"dynamic", "static"}) {
        if (HasAt(line, word, candidate)) {
            delay = line.substr(colon + 1, digitsEnd - colon - 1);
            mode = candidate;
            return word + std::char_traits<char>::length(candidate);
        }
    }
    return 0;
}

// The "]" that the part after "[" must end with when the next ":" is at `colon`: the last
// character before `colon` that is not a space, or npos when it is not a "]".
size_t CloseBefore(const std::string &line, size_t from, size_t colon)
{
    size_t pos = colon;
    while (pos > from && IsSpace(line[pos - 1])) {
        pos--;
    }
    if (pos == from || line[pos - 1] != ']') {
        return std::string::npos;
    }
    return pos - 1;
}

}  // namespace

bool ConfigLine::MatchHeader(const std::string &line, std::vector<std::string> &groups)
{
    for (size_t start = 0; start < line.size(); start++) {
        for (const char *kind : {"plugins", "pipelines", "pipelinetriggers"}) {
            if (!HasAt(line, start, kind)) {
                continue;
            }
            size_t colon = SkipSpaces(line, start + std::char_traits<char>::length(kind));
            if (colon >= line.size() || line[colon] != ':') {
                continue;
            }
            size_t digits = SkipSpaces(line, colon + 1);
            size_t end = SkipDigits(line, digits);
            if (end == digits) {
                continue;
            }
            groups = {line.substr(start, end - start), kind, line.substr(digits, end - digits)};
            return true;
        }
    }
    return false;
}

bool ConfigLine::MatchPlugin(const std::string &line, std::vector<std::string> &groups)
{
    // The name runs from the start up to the first "[", so each "[" with a name before it is
    // tried once, with the longest name (the leftmost start) before it.
    size_t nameStart = 0;
    for (size_t open = line.find('['); open != std::string::npos;
         nameStart = open + 1, open = line.find('[', open + 1)) {
        if (open == nameStart) {
            continue;  // no name before this "["
        }
        // The thread type runs up to the next "[" or ":".
        size_t typeEnd = open + 1;
        while (typeEnd < line.size() && line[typeEnd] != '[' && line[typeEnd] != ':') {
            typeEnd++;
        }
        std::string delay;
        std::string mode;
        size_t close = std::string::npos;
        size_t loopStart = typeEnd;
        size_t end = 0;
        if (typeEnd < line.size() && line[typeEnd] == ':') {
            // With the ":" taken, the loop name runs to the next ":" and ends with "]".
            size_t nextColon = line.find(':', typeEnd + 1);
            if (nextColon != std::string::npos) {
                close = CloseBefore(line, typeEnd + 1, nextColon);
                if (close != std::string::npos) {
                    loopStart = typeEnd + 1;
                    end = MatchPluginTail(line, close, delay, mode);
                }
            }
            if (end == 0) {
                // A shorter thread type, no ":" and an empty loop name: the "]" is then the
                // last character before this ":".
                close = CloseBefore(line, open + 1, typeEnd);
                if (close != std::string::npos) {
                    typeEnd = close;
                    loopStart = close;
                    end = MatchPluginTail(line, close, delay, mode);
                }
            }
        } else if (typeEnd < line.size()) {
            // Stopped at a "[": the loop name (which may hold "[") runs to the next ":".
            size_t nextColon = line.find(':', typeEnd);
            if (nextColon != std::string::npos) {
                close = CloseBefore(line, typeEnd, nextColon);
                if (close != std::string::npos) {
                    end = MatchPluginTail(line, close, delay, mode);
                }
            }
        }
        if (end != 0) {
            groups = {line.substr(nameStart, end - nameStart),
                      line.substr(nameStart, open - nameStart),
                      line.substr(open + 1, typeEnd - open - 1),
                      line.substr(loopStart, close - loopStart),
                      delay,
                      mode};
            return true;
        }
    }
    return false;
}

bool ConfigLine::MatchPipeline(const std::string &line, std::vector<std::string> &groups)
{
    size_t start = 0;
    while (start < line.size()) {
        if (IsSpace(line[start])) {
            start++;
            continue;
        }
        size_t runEnd = start;
        while (runEnd < line.size() && !IsSpace(line[runEnd])) {
            runEnd++;
        }
        // Which end of the name works does not depend on where in the run the name starts,
        // so the run's first character is the leftmost start that can work. The longest name
        // is tried first: the whole run, then each ":" inside it from the right.
        auto restAfter = [&line](size_t colon) {
            size_t end = colon + 1;
            while (end < line.size() && IsAny(line[end])) {
                end++;
            }
            return end;
        };
        size_t colon = SkipSpaces(line, runEnd);
        size_t nameEnd = runEnd;
        if (colon >= line.size() || line[colon] != ':' || restAfter(colon) == colon + 1) {
            nameEnd = std::string::npos;
            for (size_t pos = runEnd - 1; pos > start; pos--) {
                if (line[pos] == ':' && restAfter(pos) > pos + 1) {
                    nameEnd = pos;
                    colon = pos;
                    break;
                }
            }
        }
        if (nameEnd != std::string::npos) {
            size_t end = restAfter(colon);
            groups = {line.substr(start, end - start), line.substr(start, nameEnd - start),
                      line.substr(colon + 1, end - colon - 1)};
            return true;
        }
        start = runEnd;
    }
    return false;
}

}  // namespace Vantrix
}  // namespace android
