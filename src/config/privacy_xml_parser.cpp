/*
 * Finds the Region element of a locale in the privacy policy file and keeps its four levels, one
 * fault and one privacy level each for events and for logs. GetPolicyByLocale answers from the
 * kept levels when folder, locale and version are those of the last successful read, and otherwise
 * reads the file, during which OnStartElement fills them. mLock is held over the check, the read
 * and the copying out, so a caller never gets levels of another caller's locale.
 */
#include "config/privacy_xml_parser.h"

#include <list>

#include "os/log.h"
#include "utils/dev_info.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kRegion = "Region";
constexpr const char *kLocaleKey = "locale";

std::string GetAttr(const XmlParser::Attributes &attributes, const std::string &key)
{
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
}

}  // namespace

sp<PrivacyXmlParser> PrivacyXmlParser::getInstance()
{
    // The language runs this initialisation once even when several threads make the first call
    // together, so they all share one reader and its kept levels.
    static sp<PrivacyXmlParser> instance = new PrivacyXmlParser();
    return instance;
}

PrivacyXmlParser::PrivacyXmlParser() : XmlParser(kFileName) {}

PrivacyXmlParser::~PrivacyXmlParser() = default;

// The two output levels are written only when the result is true, so defaults that the caller put
// there survive a failure.
bool PrivacyXmlParser::GetPolicyByLocale(const std::string &dir, const std::string &version,
                                         const std::string &locale, bool forLogs,
                                         EventUtil::FaultLevel &faultLevel,
                                         EventUtil::PrivacyLevel &privacyLevel)
{
    if (locale.empty()) {
        ALOGI("%s locale is null", __func__);
        return false;
    }
    MutexLock lock(mLock);
    // The same locale can have other levels in another folder's file, so a new folder voids the
    // kept answer.
    if (mDir.empty() || mDir != dir) {
        mFound = false;
        mDir = dir;
    }
    // Only a success is kept: after a failed read or an unlisted locale mFound is false, and the
    // next call reads the file again.
    if (!(mFound && mLocale == locale && mVersion == version)) {
        mFound = false;
        mMatchKey = kLocaleKey;
        mLocale = locale;
        mVersion = version;
        if (ParserXmlFile(dir + GetFileName(), true) != 0) {
            // A Region found before the file broke off is not trusted.
            mFound = false;
            ALOGI("%s parse xml file failed", __func__);
            return false;
        }
        if (!mFound) {
            ALOGI("%s can't find %s privacy policy", __func__, locale.c_str());
            return false;
        }
    }
    // One read stores both pairs, so asking for events and then for logs of the same locale costs
    // a single parse.
    if (forLogs) {
        faultLevel = mLogFaultLevel;
        privacyLevel = mLogPrivacyLevel;
    } else {
        faultLevel = mEventFaultLevel;
        privacyLevel = mEventPrivacyLevel;
    }
    return true;
}

bool PrivacyXmlParser::IsMatch(const std::string &name)
{
    // The first matching Region ends the read; later ones in the same chunk are not read.
    return name == kRegion && !mFound;
}

void PrivacyXmlParser::OnStartElement(const std::string &name, const Attributes &attributes)
{
    if (name != kRegion || mMatchKey != kLocaleKey || GetAttr(attributes, kLocaleKey) != mLocale) {
        return;
    }
    SetStart();
    mFound = true;
    // The version decides which pair of attributes is read, which is why a kept answer holds only
    // for the version it was read with.
    bool dev = DevInfo::IsInnerVersion(mVersion) || DevInfo::IsBetaVersion();
    std::string eventText = GetAttr(attributes, dev ? "allowDevEvent" : "allowEvent");
    std::string privacyText = GetAttr(attributes, dev ? "allowDevPrv" : "allowPrv");
    // The part before the dash is for events and the part after it for logs: "1-3" takes the event
    // level from 1 and the log level from 3. A text without a dash is both front and back, so it
    // sets the two alike.
    std::list<std::string> faults = StringUtil::SplitStr(eventText, '-');
    if (!faults.empty()) {
        mEventFaultLevel = EventUtil::GetFaultLevel(faults.front());
        mLogFaultLevel = EventUtil::GetFaultLevel(faults.back());
    }
    std::list<std::string> privacies = StringUtil::SplitStr(privacyText, '-');
    if (!privacies.empty()) {
        mEventPrivacyLevel = EventUtil::GetPrivacyLevel(privacies.front());
        mLogPrivacyLevel = EventUtil::GetPrivacyLevel(privacies.back());
    }
    ALOGD("%s fault=%s,privacy=%s, fault=%d-%d,prv=%d-%d", __func__, eventText.c_str(),
          privacyText.c_str(), mEventFaultLevel, mLogFaultLevel, mEventPrivacyLevel,
          mLogPrivacyLevel);
}

void PrivacyXmlParser::OnEndElement(const std::string &)
{
    SetFinish();
}

}  // namespace Vantrix
}  // namespace android
