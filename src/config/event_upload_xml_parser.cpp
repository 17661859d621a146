/*
 * Answers which log-collection rules belong to an event number by reading the rule file in up to
 * two passes. mDelimiter selects the pass: the template pass fills mTemplates when the folder
 * changes, and the event pass then gathers the rules of one event. In both, the callbacks collect
 * rules in mBuilding; a finished template moves to mTemplates, and a finished event list goes to
 * the cache and the caller. The template pass has to come first, because an Import is resolved
 * against mTemplates at the moment it is read.
 */
#include "config/event_upload_xml_parser.h"

#include <algorithm>
#include <list>

#include "os/log.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kTemplateGroup = "TemplateGroup";
constexpr const char *kTemplate = "Template";
constexpr const char *kEvent = "Event";
constexpr const char *kImport = "Import";

}  // namespace

sp<EventUploadXmlParser> EventUploadXmlParser::getInstance()
{
    // C++ initialises a function-local static once even when several threads arrive together, so
    // no lock is needed here.
    static sp<EventUploadXmlParser> instance = new EventUploadXmlParser();
    return instance;
}

EventUploadXmlParser::EventUploadXmlParser() : XmlParser(kFileName) {}

EventUploadXmlParser::~EventUploadXmlParser() = default;

// Resets what belongs to one pass and leaves templates, cache and folder alone. It has to run
// before mDelimiter and mEventId are set for a pass, since it would wipe them.
void EventUploadXmlParser::Clear()
{
    mEventId = 0;
    mDelimiter.clear();
    mTemplateName.clear();
    mBuilding.clear();
    mRulesCut = false;
}

void EventUploadXmlParser::ForgetTemplates()
{
    mTemplates.clear();
    mTemplateRules = 0;
}

// Asked before each push into mBuilding. The template being built is not yet counted in
// mTemplateRules, so its size is added: with 1000 rules stored, a 24th rule still fits (1000 + 23
// < 1024) and a 25th is refused. The event pass is bound by the per-list limit alone.
bool EventUploadXmlParser::RoomForRule()
{
    const size_t held = mBuilding.size();
    const bool room = held < kMaxRulesPerList &&
                      (mDelimiter != kTemplateGroup || mTemplateRules + held < kMaxTemplateRules);
    if (!room && !mRulesCut) {
        mRulesCut = true;
        ALOGW(
            "%s %s: more than %zu log rules for one event or template, or %zu in all "
            "templates; the rest is left out",
            __func__, GetFileName().c_str(), kMaxRulesPerList, kMaxTemplateRules);
    }
    return room;
}

void EventUploadXmlParser::GetEventLogCollectInfo(const std::string &configDir, uint32_t eventId,
                                                  RuleList &infos)
{
    MutexLock lock(mLock);
    std::string path = configDir + GetFileName();
    // mConfigDir is set only after a successful template pass, so an empty value means nothing is
    // loaded and no answer may come from memory.
    if (!mConfigDir.empty() && mConfigDir == configDir) {
        auto cached = mCache.find(eventId);
        if (cached != mCache.end()) {
            infos = cached->second.second;
            return;
        }
        if (std::binary_search(mNoRules.begin(), mNoRules.end(), eventId)) {
            infos.clear();  // as the cached empty answer would
            return;
        }
    } else {
        Clear();
        ForgetTemplates();
        mDelimiter = kTemplateGroup;
        if (ParserXmlFile(path, true) != 0) {
            ALOGW("%s upload %s failed", __func__, path.c_str());
            // The templates are gone, so nothing loaded earlier may be used without them:
            // the next lookup loads its folder again.
            Clear();
            ForgetTemplates();
            mCache.clear();
            mNoRules.clear();
            mConfigDir.clear();
            return;
        }
        // Answers read from another folder would hide the rules of this one.
        mCache.clear();
        mNoRules.clear();
        mConfigDir = configDir;
    }

    Clear();
    mDelimiter = kEvent;
    mEventId = eventId;
    uint64_t startNs = TimeUtil::GetNanoSecondSinceSystemStart();
    int ret = ParserXmlFile(path, true);
    uint64_t elapsedUs = (TimeUtil::GetNanoSecondSinceSystemStart() - startNs) / 1000;
    // The templates and the folder stay loaded after this failure, so a retry costs only the event
    // pass.
    if (ret != 0) {
        // A half-read answer is neither cached nor handed out; the next lookup tries again.
        ALOGW("%s upload %s failed", __func__, path.c_str());
        Clear();
        return;
    }
    // Has to come before mBuilding is emptied below, as the cache copies that list. An empty list
    // is cached too.
    SaveLogInfoLru(eventId, static_cast<int32_t>(static_cast<uint32_t>(elapsedUs)));
    // The cache may evict an empty answer; this list then still spares the read. Inserting at
    // lower_bound keeps the ascending order that binary_search relies on: 7 goes into {3, 9}
    // between the two.
    if (mBuilding.empty() && mNoRules.size() < kMaxNoRuleEvents) {
        mNoRules.insert(std::lower_bound(mNoRules.begin(), mNoRules.end(), eventId), eventId);
    }
    if (!mBuilding.empty()) {
        infos = mBuilding;
        mBuilding.clear();
    }
}

bool EventUploadXmlParser::IsMatch(const std::string &name)
{
    if (name != mDelimiter) {
        return false;
    }
    if (mDelimiter == kTemplateGroup) {
        // Only the first TemplateGroup counts, wherever the reading's blocks end.
        if (IsFinish()) {
            return false;
        }
        SetStart();
        return true;
    }
    // Only the first Event that covers the number counts; nothing after it is read.
    return !IsFinish();
}

void EventUploadXmlParser::OnStartElement(const std::string &name, const Attributes &attributes)
{
    if (mDelimiter == kTemplateGroup) {
        ProcessTemplate(name, attributes);
        return;
    }
    // Elements under an Event that does not cover the number are dropped, since in this pass only
    // ProcessEvent sets the start mark.
    if (mDelimiter == kEvent) {
        if (name == kEvent) {
            if (!IsStart()) {
                ProcessEvent(attributes);
            }
        } else if (IsStart()) {
            ProcessLogCollect(name, attributes);
        }
    }
}

void EventUploadXmlParser::OnEndElement(const std::string &name)
{
    if (mDelimiter == kTemplateGroup) {
        if (name == kTemplate) {
            // A repeated template name replaces the earlier list, so the old size leaves the total
            // first: 10 rules in all, with 3 replaced by 5, gives 12. For a new name the lookup
            // creates an empty list, which subtracts 0.
            RuleList &kept = mTemplates[mTemplateName];
            mTemplateRules = mTemplateRules - kept.size() + mBuilding.size();
            kept = mBuilding;
            mTemplateName.clear();
            mBuilding.clear();
        } else if (name == kTemplateGroup) {
            SetFinish();
        }
        return;
    }
    if (mDelimiter == kEvent && name == kEvent) {
        SetFinish();
    }
}

void EventUploadXmlParser::ProcessTemplate(const std::string &name, const Attributes &attributes)
{
    if (name == kTemplateGroup) {
        return;
    }
    if (name == kTemplate) {
        auto it = attributes.find("name");
        // Held until the end tag, where the list is stored under it. A Template without a name is
        // stored under the empty string.
        mTemplateName = it == attributes.end() ? std::string() : it->second;
        return;
    }
    ProcessLogCollect(name, attributes);
}

void EventUploadXmlParser::ProcessEvent(const Attributes &attributes)
{
    for (const auto &range : GetEventRanges(attributes)) {
        if (range.Contains(mEventId)) {
            SetStart();
            return;
        }
    }
}

// Emits a pair as soon as both bounds are known, then starts afresh: max="20" min="10"
// range="30-40" gives (10, 20) and (30, 40). A range also overrides a lone bound, so max="20"
// range="5" gives only (5, 5).
std::vector<EventRange> EventUploadXmlParser::GetEventRanges(const Attributes &attributes)
{
    std::vector<EventRange> ranges;
    bool haveMin = false;
    bool haveMax = false;
    uint32_t min = 0;
    uint32_t max = 0;
    // Attributes come in name order: "max", then "min", then "range".
    for (const auto &attr : attributes) {
        if (attr.first == "max") {
            max = StringUtil::ConvertUInt(attr.second);
            haveMax = true;
        } else if (attr.first == "min") {
            min = StringUtil::ConvertUInt(attr.second);
            haveMin = true;
        } else if (attr.first == "range") {
            std::list<std::string> bounds = StringUtil::SplitStr(attr.second, '-');
            if (bounds.size() == 1) {
                min = max = StringUtil::ConvertUInt(bounds.front());
            } else if (bounds.size() == 2) {
                min = StringUtil::ConvertUInt(bounds.front());
                max = StringUtil::ConvertUInt(bounds.back());
            } else {
                continue;
            }
            haveMin = haveMax = true;
        } else {
            continue;
        }
        if (haveMin && haveMax) {
            ranges.emplace_back(min, max);
            haveMin = haveMax = false;
        }
    }
    return ranges;
}

void EventUploadXmlParser::ProcessLogCollect(const std::string &name, const Attributes &attributes)
{
    if (name == kImport) {
        auto attr = attributes.find("template");
        if (attr == attributes.end()) {
            return;
        }
        // Templates enter mTemplates at their end tag, so during the template pass an Import finds
        // just those completed earlier in the file. An unknown name adds nothing.
        auto found = mTemplates.find(attr->second);
        if (found == mTemplates.end()) {
            return;
        }
        for (const auto &rule : found->second) {
            // Checked for each rule, so an import too big for the space left is copied in part: an
            // event holding 60 rules takes the first 4.
            if (!RoomForRule()) {
                break;
            }
            mBuilding.push_back(rule->Clone());
        }
        return;
    }
    if (RoomForRule()) {
        mBuilding.push_back(new LogCollectInfo(GetLogCollectType(name), attributes));
    }
}

int32_t EventUploadXmlParser::GetLogCollectType(const std::string &name)
{
    if (name == "DynamicPath") {
        return LogCollectInfo::LOG_COLLECT_DYNAMIC;
    }
    if (name == "Path") {
        return LogCollectInfo::LOG_COLLECT_STATIC;
    }
    if (name == "Cmd") {
        return LogCollectInfo::LOG_COLLECT_CMD;
    }
    // An unknown element name still becomes a rule, of this type, and uses up room in the list.
    return LogCollectInfo::LOG_COLLECT_OTHER;
}

void EventUploadXmlParser::SaveLogInfoLru(uint32_t eventId, int32_t parseTimeUs)
{
    // Only a new number needs a place. The entry with the shortest parse time goes, and on a tie
    // the strict comparison picks the lowest number: times 300, 120 and 120 for events 5, 7 and 9
    // evict event 7.
    if (mCache.find(eventId) == mCache.end() && mCache.size() >= kMaxCachedEvents) {
        auto cheapest = mCache.begin();
        for (auto it = mCache.begin(); it != mCache.end(); ++it) {
            if (it->second.first < cheapest->second.first) {
                cheapest = it;
            }
        }
        mCache.erase(cheapest);
    }
    mCache[eventId] = std::make_pair(parseTimeUs, mBuilding);
}

std::vector<uint32_t> EventUploadXmlParser::CachedEvents()
{
    MutexLock lock(mLock);
    std::vector<uint32_t> ids;
    for (const auto &entry : mCache) {
        ids.push_back(entry.first);
    }
    return ids;
}

}  // namespace Vantrix
}  // namespace android
