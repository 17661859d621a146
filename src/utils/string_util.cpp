/*
 * Small stateless helpers over byte strings. Searches and comparisons work on bytes, and only the
 * UTF-8 cut looks at character boundaries. The number parsers read a leading decimal number
 * through strtoll and then narrow it to 32 bits, and the SQL quoting is a plain call of the
 * general replacement.
 */
#include "utils/string_util.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace android {
namespace Vantrix {
namespace {

// A character of UTF-8 has at most three continuation bytes.
constexpr size_t kMaxUtf8Continuation = 3;

bool IsUtf8Continuation(char c)
{
    // The top two bits of a continuation byte are 10: 0xA9 & 0xC0 gives 0x80, while the lead byte
    // 0xC3 gives 0xC0.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string StringUtil::TrimStr(const std::string &text, char ch)
{
    size_t first = text.find_first_not_of(ch);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(ch);
    return text.substr(first, last - first + 1);
}

std::list<std::string> StringUtil::SplitStr(const std::string &text, char delimiter)
{
    std::list<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    // getline reports no piece after a final delimiter, so "a,,b," gives "a", "" and "b".
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

int32_t StringUtil::ConvertInt(const std::string &text)
{
    if (text.empty()) {
        return 0;
    }
    // strtoll sets errno only on failure, so a stale ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return -1;
    }
    // Keeps the low 32 bits: 3000000000 becomes -1294967296 and 4294967297 becomes 1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

uint32_t StringUtil::ConvertUInt(const std::string &text)
{
    if (text.empty()) {
        return 0;
    }
    errno = 0;
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 1) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<unsigned long long>(value));
}

bool StringUtil::StartsWith(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StringUtil::EndsWith(const std::string &text, const std::string &suffix)
{
    // The length test must come first: for a shorter text the subtraction would wrap and compare
    // would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string StringUtil::ReplaceStr(const std::string &text, const std::string &what,
                                   const std::string &with)
{
    if (what.empty()) {
        return text;
    }
    std::string out = text;
    size_t pos = 0;
    while ((pos = out.find(what, pos)) != std::string::npos) {
        out.replace(pos, what.size(), with);
        // Steps over the inserted text; without this, replacing ' by '' would find its own output
        // and never end.
        pos += with.size();
    }
    return out;
}

std::string StringUtil::EscapeSqliteChar(std::string text)
{
    return ReplaceStr(text, "'", "''");
}

std::string StringUtil::CutUtf8(const std::string &text, size_t limit)
{
    if (text.size() <= limit) {
        return text;
    }
    // The byte at the cut is the first one left out: the cut splits nothing when it starts a
    // character. Otherwise the start of the split character is at most three bytes back,
    // byte 0 included.
    size_t cut = limit;
    // With the bytes 61 C3 A9 and limit 2, A9 is a continuation, so the cut moves back to C3 and
    // the result is the single byte 61.
    for (size_t back = 0; back <= kMaxUtf8Continuation; ++back) {
        if (!IsUtf8Continuation(text[cut])) {
            return text.substr(0, cut);
        }
        if (cut == 0) {
            break;
        }
        --cut;
    }
    return text.substr(0, limit);  // not UTF-8 here: bytes stay bytes
}

}  // namespace Vantrix
}  // namespace android
