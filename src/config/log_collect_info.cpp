/*
 * Answers questions about one collection rule from its attributes and keeps the state that
 * collectors add to it. The attributes and the type are constant and read without a lock, while
 * the delete flag and the file list are reached under mLock. A collector stores what it took with
 * SetFiles, and DeleteLogFile later works from that list.
 */
#include "config/log_collect_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <regex>

#include "os/log.h"
#include "utils/file_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kOptionAttr = "option";
constexpr const char *kDeleteWord = "delete";

bool IsRegexSpecial(char c)
{
    return std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos;
}

// The digits of the leftmost name=digits in `option`, or empty. Plain names are searched
// directly, which costs nothing however long the option text is.
std::string FindOptionDigits(const std::string &option, const std::string &name)
{
    bool special = false;
    for (char c : name) {
        special = special || IsRegexSpecial(c);
    }
    if (special) {
        // A name with pattern characters keeps its pattern meaning.
        try {
            std::smatch match;
            // The parentheses capture the digits alone, so a name matching count in "count=12"
            // yields 12 and not the whole match.
            std::regex pattern(name + "=(\\d+)");
            if (std::regex_search(option, match, pattern)) {
                return match[1].str();
            }
        } catch (const std::exception &e) {
            // A name that is no valid pattern, such as one with an unclosed bracket, makes the
            // regex constructor throw; the option then counts as absent.
            ALOGW("%s option %s: %s", __func__, name.c_str(), e.what());
        }
        return std::string();
    }
    std::string key = name + "=";
    // A hit without digits is passed over and the search goes on one character later: for the name
    // count, "count=x,count=12" gives 12.
    for (size_t pos = option.find(key); pos != std::string::npos; pos = option.find(key, pos + 1)) {
        size_t digits = pos + key.size();
        size_t end = digits;
        while (end < option.size() && option[end] >= '0' && option[end] <= '9') {
            ++end;
        }
        if (end > digits) {
            return option.substr(digits, end - digits);
        }
    }
    return std::string();
}

}  // namespace

LogCollectInfo::LogCollectInfo(int32_t collectType,
                               const std::map<std::string, std::string> &attributes)
    : mCollectType(collectType), mAttributes(attributes)
{
}

LogCollectInfo::~LogCollectInfo() = default;

sp<LogCollectInfo> LogCollectInfo::Clone()
{
    sp<LogCollectInfo> copy = new LogCollectInfo(mCollectType, mAttributes);
    // Holding this rule's lock over both assignments gives the copy a flag and a file list from
    // the same moment.
    MutexLock lock(mLock);
    MutexLock copyLock(copy->mLock);  // nobody else has the copy yet: never waits
    copy->mDeleteFlag = mDeleteFlag;
    copy->mFiles = mFiles;
    return copy;
}

std::string LogCollectInfo::Describe() const
{
    switch (mCollectType) {
        case LOG_COLLECT_DYNAMIC:
            return "DynamicPath rule (dir \"" + GetValue("dir") + "\")";
        case LOG_COLLECT_STATIC:
            return "Path rule (path \"" + GetValue("path") + "\")";
        case LOG_COLLECT_CMD:
            return "Cmd rule (run \"" + GetValue("run") + "\")";
        default:
            return "rule";
    }
}

std::string LogCollectInfo::GetValue(const std::string &name) const
{
    auto it = mAttributes.find(name);
    return it == mAttributes.end() ? std::string() : it->second;
}

EventUtil::FaultLevel LogCollectInfo::GetFaultLevel() const
{
    return EventUtil::GetFaultLevel(GetValue("FaultLevel"));
}

EventUtil::PrivacyLevel LogCollectInfo::GetPrivacyLevel() const
{
    return EventUtil::GetPrivacyLevel(GetValue("PrivacyLevel"));
}

// With a default of 10, "count=3" gives 3, while "count=0", "count=2147483648" and an option
// without count all give 10. A caller therefore cannot tell a written 0 from a missing number.
int32_t LogCollectInfo::GetOptionByName(const std::string &name, int32_t def) const
{
    std::string option = GetValue(kOptionAttr);
    if (option.empty()) {
        return def;
    }
    std::string digits = FindOptionDigits(option, name);
    if (digits.empty()) {
        return def;
    }
    // strtoll reports overflow through errno and leaves it alone on success, so a stale ERANGE
    // from an earlier call would reject a good number.
    errno = 0;
    long long value = strtoll(digits.c_str(), nullptr, 10);
    // A number too large for the result counts as no number.
    if (errno == ERANGE || value <= 0 || value > INT32_MAX) {
        return def;
    }
    return static_cast<int32_t>(value);
}

// The word is looked for anywhere in the option text, and a hit is stored so that later calls
// return early. Clearing the flag with SetDeleteFlag(false) does not last for such a rule: the
// next call here sets it again.
bool LogCollectInfo::IsDeleteLog()
{
    MutexLock lock(mLock);
    if (mDeleteFlag) {
        return true;
    }
    std::string option = GetValue(kOptionAttr);
    if (!option.empty() && option.find(kDeleteWord) != std::string::npos) {
        mDeleteFlag = true;
        return true;
    }
    return false;
}

void LogCollectInfo::SetDeleteFlag(bool deleteFlag)
{
    MutexLock lock(mLock);
    mDeleteFlag = deleteFlag;
}

// Reads the flag alone. A rule whose option asks for deletion still gives false here until
// IsDeleteLog has run or the flag was set.
bool LogCollectInfo::GetDeleteFlag()
{
    MutexLock lock(mLock);
    return mDeleteFlag;
}

void LogCollectInfo::SetFiles(const std::vector<std::string> &files)
{
    MutexLock lock(mLock);
    mFiles = files;
}

std::vector<std::string> LogCollectInfo::GetFiles()
{
    MutexLock lock(mLock);
    return mFiles;
}

void LogCollectInfo::DeleteLogFile()
{
    // Working on a copy keeps mLock free during the file operations. The delete flag is not
    // consulted, so the decision to delete lies with the caller, and the list itself stays as it
    // was.
    std::vector<std::string> files = GetFiles();
    if (files.empty()) {
        ALOGI("%s log file size = 0", __func__);
        return;
    }
    for (const auto &file : files) {
        ALOGD("%s delete file = %s", __func__, file.c_str());
        FileUtil::DeleteFile(file);
    }
}

}  // namespace Vantrix
}  // namespace android
