/*
 * Turns the JSON array of folder rules into constant BSPLogConfig objects and refuses the entries
 * that break a rule. ReadRules walks the array and calls itself for "children"; the small readers
 * above it check one value each and the path helpers check where a folder may lie. Problems of one
 * object are gathered as texts, and an object with at least one of them goes to the callback
 * instead of the result. The constructor checks nothing, so the guarantees about ranges and folder
 * places come from ReadRules alone.
 */
#include "bsplog/bsp_log_config.h"

#include <limits>

namespace android {
namespace Vantrix {
namespace {

// The same twelve keys that ReadRules looks up; a key added there belongs here too. ReadRules does
// not consult this list, so an unlisted key does not make it refuse a rule.
const char *const kKnownKeys[] = {
    "folderName",    "folderPath",          "children", "compress", "delayCompress",
    "pushEventOnly", "watchSSRRamdumpHack", "inVendor", "maxSize",  "reuseMaxSize",
    "maxValidDay",   "maxLogNumber"};

// A limit: absent, or a number from 0 to `max` (a fraction is cut off).
bool ReadLimit(const Json::Value &value, uint64_t max, uint64_t &out)
{
    // Set first, so that an absent limit comes out as 0, which means no limit.
    out = 0;
    if (value.isNull()) {
        return true;
    }
    if (!value.isNumeric()) {
        return false;
    }
    // Whole numbers are taken exactly. Others go through double: 2.9 becomes 2, while -1 fails the
    // lower bound. The upper bound is 2^64, since converting a double that large to uint64_t is
    // undefined.
    if (value.isUInt64()) {
        out = value.asUInt64();
    } else if (value.isDouble() && value.asDouble() >= 0.0 &&
               value.asDouble() < 18446744073709551616.0) {
        out = static_cast<uint64_t>(value.asDouble());
    } else {
        return false;
    }
    // Tested after the fraction is cut: with a 32-bit maximum 4294967295.5 passes as 4294967295,
    // and 4294967296 is refused.
    return out <= max;
}

// An absent or null flag reads as false and is valid. A number or a text such as "true" also
// leaves false in `out`, but returns false so that the rule is refused.
bool ReadFlag(const Json::Value &value, bool &out)
{
    out = value.isBool() && value.asBool();
    return value.isNull() || value.isBool();
}

// Absent, null and "" all give an empty text and count as valid; the caller decides whether an
// empty one will do.
bool ReadText(const Json::Value &value, std::string &out)
{
    out = value.isString() ? value.asString() : std::string();
    return value.isNull() || value.isString();
}

// A folder name is one path component inside its root: no separator, no "." or "..", and
// no NUL byte, which would cut the path short.
bool IsSafeFolderName(const std::string &name)
{
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A folder path names a folder below the sdcard or the log root (never one of them itself),
// and never steps up or stays in place: whatever is in the folder may be deleted. Empty when
// it does, else why not.
std::string FolderPathProblem(const std::string &path)
{
    if (path.empty()) {
        return "a rule needs a folderName or a folderPath";
    }
    if (path.find('\0') != std::string::npos) {
        return "folderPath holds a NUL byte";
    }
    // Compares whole components: "/sdcard/a/../b" is refused for its "..", while a folder called
    // "..a" passes. The empty pieces that a leading or doubled slash produces are let through.
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") {
            return "folderPath \"" + path + "\" holds a \"" + piece + "\" component";
        }
        start = end + 1;
    }
    // Both prefixes end in a slash, so "/data/orbalog/bsp2/x" does not count as below the log
    // root. Something other than slashes must follow: "/sdcard/logs" passes, "/sdcard//" does not.
    for (const std::string &prefix : {std::string(kSdcardMark), std::string(kBspLogRoot) + "/"}) {
        if (path.compare(0, prefix.size(), prefix) == 0 &&
            path.find_first_not_of('/', prefix.size()) != std::string::npos) {
            return std::string();
        }
    }
    return "folderPath \"" + path + "\" is not a folder below " + kSdcardMark + " or " +
           kBspLogRoot + "/";
}

}  // namespace

BSPLogConfig::BSPLogConfig(const std::string &folderName, const std::string &folderPath,
                           const std::vector<sp<BSPLogConfig>> &children, bool compress,
                           bool delayCompress, bool pushEventOnly, bool watchSSRRamdumpHack,
                           bool inVendor, uint64_t maxSize, uint64_t reuseMaxSize,
                           uint32_t maxValidDay, uint32_t maxLogNumber)
    : folderName(folderName),
      folderPath(folderPath),
      children(children),
      compress(compress),
      delayCompress(delayCompress),
      pushEventOnly(pushEventOnly),
      watchSSRRamdumpHack(watchSSRRamdumpHack),
      inVendor(inVendor),
      maxSize(maxSize),
      reuseMaxSize(reuseMaxSize),
      maxValidDay(maxValidDay),
      maxLogNumber(maxLogNumber)
{
}

bool BSPLogConfig::IsKnownKey(const std::string &key)
{
    for (const char *known : kKnownKeys) {
        if (key == known) {
            return true;
        }
    }
    return false;
}

// Children are read before their parent is judged, so `onInvalid` hears of a bad child before its
// parent.
void BSPLogConfig::ReadRules(const Json::Value &array, bool areChildren,
                             std::vector<sp<BSPLogConfig>> &out, const InvalidRule &onInvalid)
{
    if (!array.isArray()) {
        return;
    }
    for (const Json::Value &element : array) {
        if (!element.isObject()) {
            // Must come before the key lookups, because JsonCpp raises an error when a number or a
            // text is indexed by a key.
            onInvalid(element, kBspInvalidFolderName, {"a folder rule must be a JSON object"});
            continue;
        }
        std::vector<std::string> reasons;
        std::vector<sp<BSPLogConfig>> children;
        const Json::Value &childArray = element["children"];
        if (!childArray.isNull() && !childArray.isArray()) {
            reasons.push_back("children must be an array");
        }
        // Runs even if the parent already has a problem, so that bad children are reported too; a
        // value that is no array returns at once. Valid children of a refused parent vanish with
        // this local vector.
        ReadRules(childArray, true, children, onInvalid);

        std::string folderName;
        std::string folderPath;
        bool flags[5] = {};
        uint64_t limits[4] = {};
        const char *const flagKeys[5] = {"compress", "delayCompress", "pushEventOnly",
                                         "watchSSRRamdumpHack", "inVendor"};
        constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();
        constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
        // The order here fixes the meaning of `limits`, and the constructor call below picks by
        // index. The 32-bit maximum on the last two is what lets that call narrow them without
        // loss.
        const struct {
            const char *key;
            uint64_t max;
        } limitKeys[4] = {{"maxSize", kU64},
                          {"reuseMaxSize", kU64},
                          {"maxValidDay", kU32},
                          {"maxLogNumber", kU32}};
        // Remembered because a name of the wrong kind leaves `folderName` empty; without this flag
        // the rule would also be blamed for a missing name or path.
        bool nameIsText = ReadText(element["folderName"], folderName);
        if (!nameIsText) {
            reasons.push_back("folderName must be a text");
        }
        if (!ReadText(element["folderPath"], folderPath)) {
            reasons.push_back("folderPath must be a text");
        }
        for (size_t i = 0; i < 5; ++i) {
            if (!ReadFlag(element[flagKeys[i]], flags[i])) {
                reasons.push_back(std::string(flagKeys[i]) + " must be true or false");
            }
        }
        for (size_t i = 0; i < 4; ++i) {
            if (!ReadLimit(element[limitKeys[i].key], limitKeys[i].max, limits[i])) {
                reasons.push_back(std::string(limitKeys[i].key) + " must be a number from 0 to " +
                                  std::to_string(limitKeys[i].max));
            }
        }
        // Every folder stays inside its root: a name is one component; a rule without a
        // name is addressed by an absolute path; a child is always addressed by its name.
        if (!folderName.empty()) {
            if (!IsSafeFolderName(folderName)) {
                reasons.push_back("folderName \"" + folderName +
                                  "\" must be one folder name (no \"/\", \".\" or \"..\")");
            }
        } else if (nameIsText && areChildren) {
            // Holds even when the child has a folderPath, since children are addressed by name
            // under their parent.
            reasons.push_back("a child needs a folderName");
        } else if (nameIsText) {
            std::string problem = FolderPathProblem(folderPath);
            if (!problem.empty()) {
                reasons.push_back(problem);
            }
        }
        // Decided only after each check has run, so one report carries all the reasons for this
        // object.
        if (!reasons.empty()) {
            onInvalid(element, nameIsText ? folderName : kBspInvalidFolderName, reasons);
            continue;
        }
        out.push_back(new BSPLogConfig(folderName, folderPath, children, flags[0], flags[1],
                                       flags[2], flags[3], flags[4], limits[0], limits[1],
                                       static_cast<uint32_t>(limits[2]),
                                       static_cast<uint32_t>(limits[3])));
    }
}

}  // namespace Vantrix
}  // namespace android
