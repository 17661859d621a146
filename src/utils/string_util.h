// Byte-string helpers: trimming, splitting, number conversion, prefix and suffix tests,
// replacement, SQL quoting and cutting UTF-8 text to a length. Stateless; any thread.
#ifndef VANTRIX_UTILS_STRING_UTIL_H
#define VANTRIX_UTILS_STRING_UTIL_H

#include <cstdint>
#include <list>
#include <string>

namespace android {
namespace Vantrix {

class StringUtil {
  public:
    // Removes every leading and trailing occurrence of `ch`, and nothing else.
    static std::string TrimStr(const std::string &text, char ch);
    // Pieces between delimiters; an empty text gives none and a trailing delimiter adds no
    // empty piece, while leading or doubled delimiters do.
    static std::list<std::string> SplitStr(const std::string &text, char delimiter);
    // strtol base 10: 0 for an empty text, -1 when out of range of 64 bits, else the low
    // 32 bits of the value.
    static int32_t ConvertInt(const std::string &text);
    // strtoll base 10: 0 for an empty text, a value below 1 or out of range, else the low
    // 32 bits of the value.
    static uint32_t ConvertUInt(const std::string &text);
    static bool StartsWith(const std::string &text, const std::string &prefix);
    static bool EndsWith(const std::string &text, const std::string &suffix);
    // Replaces every non-overlapping occurrence from the left; the inserted text is never
    // searched again. An empty `what` returns the text unchanged.
    static std::string ReplaceStr(const std::string &text, const std::string &what,
                                  const std::string &with);
    // Doubles every single quote so the text can stand in a single-quoted SQL literal.
    static std::string EscapeSqliteChar(std::string text);
    // The first `limit` bytes of the text, less the start of a character that the cut would
    // split, down to the empty text when the cut falls inside the first character. Bytes that
    // are not UTF-8 there are cut as bytes.
    static std::string CutUtf8(const std::string &text, size_t limit);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_STRING_UTIL_H
