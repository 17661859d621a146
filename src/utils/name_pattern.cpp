#include "utils/name_pattern.h"

#include <exception>

namespace android {
namespace Vantrix {
namespace {

// libstdc++'s breadth-first matcher: its time grows with the name's length times the
// pattern's size, where the default depth-first matcher can take exponential time.
#if defined(__GLIBCXX__)
constexpr std::regex::flag_type kPolynomial = std::regex_constants::__polynomial;
#else
constexpr std::regex::flag_type kPolynomial = std::regex::flag_type{};
#endif

}  // namespace

bool NamePattern::Compile(const std::string &pattern, std::string &error)
{
    mRegex.reset();
    if (pattern.size() > kMaxPatternBytes) {
        error = "the pattern is longer than " + std::to_string(kMaxPatternBytes) + " bytes";
        return false;
    }
    try {
        mRegex = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript | kPolynomial);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

bool NamePattern::Matches(const std::string &name) const
{
    if (mRegex == nullptr) {
        return false;
    }
    try {
        return std::regex_match(name, *mRegex);
    } catch (const std::exception &) {
        return false;  // the matcher ran out of its state or stack limits
    }
}

}  // namespace Vantrix
}  // namespace android
