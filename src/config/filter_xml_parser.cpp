/*
 * Looks up one event's filter in a run-mode file by driving the base XML reader and gathering the
 * result in its callbacks. GetFilterConfig resets the lookup state and starts the read; IsMatch
 * admits the run mode's element, OnStartElement follows the list section and fills mInfo, and
 * OnEndElement stops the read. The callbacks share mSection, mFound and mInfo, so one object can
 * serve only one lookup at a time.
 */
#include "config/filter_xml_parser.h"

#include "os/log.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kRunModePrefix = "TestName-";
constexpr const char *kWhiteList = "WhiteList";
constexpr const char *kBlackList = "BlackList";

std::string GetAttr(const XmlParser::Attributes &attributes, const std::string &key)
{
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
}

}  // namespace

FilterXmlParser::FilterXmlParser() : XmlParser("") {}

FilterXmlParser::~FilterXmlParser() = default;

sp<EventFilterInfo> FilterXmlParser::GetFilterConfig(const std::string &mode,
                                                     const std::string &path, uint32_t eventId)
{
    mRunModeName = kRunModePrefix + mode;
    mPath = path;
    mFound = false;
    mSection.clear();
    mInfo = new EventFilterInfo(eventId);
    // A failed read drops mInfo even when a range had already matched, so a half-read filter never
    // reaches the caller.
    if (ParserXmlFile(path, true) != 0) {
        ALOGW("%s filter config file %s failed", __func__, path.c_str());
        mInfo.clear();
        return nullptr;
    }
    if (!mFound) {
        mInfo.clear();
    }
    ALOGD("%s GetFilterConfig %d, event id =%d finish ", __func__, mFound, eventId);
    sp<EventFilterInfo> info = mInfo;
    mInfo.clear();
    return info;
}

bool FilterXmlParser::IsMatch(const std::string &name)
{
    // Only the first element of the run mode is read.
    if (name == mRunModeName && !IsFinish()) {
        SetStart();
        return true;
    }
    return false;
}

void FilterXmlParser::OnStartElement(const std::string &name, const Attributes &attributes)
{
    if (!mInfo) {
        return;
    }
    if (name == kWhiteList || name == kBlackList) {
        mSection = name;
        ALOGD("%s filterList_ %u localName=%s,runMode_=%s", __func__, mInfo->eventId, name.c_str(),
              mRunModeName.c_str());
    } else if (name == "Event") {
        uint32_t min = StringUtil::ConvertUInt(GetAttr(attributes, "min"));
        uint32_t max = StringUtil::ConvertUInt(GetAttr(attributes, "max"));
        // Both ends belong to the range: with min 100 and max 200 the ids 100 and 200 match and
        // 201 does not. A miss leaves mFound false, which makes the FilterName elements below it
        // be skipped.
        if (mInfo->eventId < min || mInfo->eventId > max) {
            return;
        }
        if (mSection == kWhiteList) {
            mInfo->isWhite = true;
        }
        if (mSection == kBlackList) {
            mInfo->isBlack = true;
        }
        mFound = true;
    } else if (name == "FilterName") {
        if (!mFound) {
            return;
        }
        std::string paraName = GetAttr(attributes, "paraName");
        std::string value = GetAttr(attributes, "value");
        if (mSection == kWhiteList) {
            mInfo->AddWhiteList(paraName, value);
        } else if (mSection == kBlackList) {
            mInfo->AddBlackList(paraName, value);
        }
    }
}

void FilterXmlParser::OnEndElement(const std::string &name)
{
    // The first Event that holds the id ends the read at its closing tag, once its FilterName
    // children are in; without one, the end of the run mode's element does.
    if (name == mRunModeName || (name == "Event" && mFound)) {
        SetFinish();
    }
}

}  // namespace Vantrix
}  // namespace android
