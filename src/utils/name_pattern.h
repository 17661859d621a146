// A regular expression (ECMAScript grammar) that must match a whole file name, compiled
// once and matched many times. Patterns come from rule files that a cloud update may
// replace, so a pattern that does not compile is reported, never thrown, and matching runs
// in time polynomial in the name's length whatever the pattern: a pattern such as (a*)*b
// cannot stall a scan. Back-references, which no polynomial matcher can serve, make a
// pattern fail to compile. libstdc++ compiles and matches by recursion as deep as the
// pattern is long or nested, so a pattern longer than kMaxPatternBytes is refused: a file
// name has at most 255 bytes, and a longer pattern from a rule file could only exhaust the
// stack of the thread that compiles it. Immutable after Compile; Matches may be called from any
// thread.
#ifndef VANTRIX_UTILS_NAME_PATTERN_H
#define VANTRIX_UTILS_NAME_PATTERN_H

#include <cstddef>
#include <memory>
#include <regex>
#include <string>

namespace android {
namespace Vantrix {

class NamePattern {
  public:
    // Longest pattern compiled; a file name has at most 255 bytes.
    static constexpr size_t kMaxPatternBytes = 1024;

    NamePattern() = default;

    // False, with the reason in `error`, when the pattern does not compile or is longer than
    // kMaxPatternBytes; the object then matches nothing.
    bool Compile(const std::string &pattern, std::string &error);
    bool IsValid() const { return mRegex != nullptr; }
    // True when the whole name matches.
    bool Matches(const std::string &name) const;

  private:
    std::shared_ptr<const std::regex> mRegex;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_NAME_PATTERN_H
