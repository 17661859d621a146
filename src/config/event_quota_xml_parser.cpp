/*
 * Answers quota questions from one section of the quota file and keeps the running log-pack
 * counts. Each public lookup takes mLock and goes through StartParserXmlLocked, which re-reads the
 * file only when the folder differs from the last one read successfully. During a read the element
 * callbacks fill the summary, domain, sub-domain and event tables; lookups then search these by id
 * range. The counters of domains and sub-domains sit inside the stored entries, so a re-read
 * starts them at 0 again, while the counts per id group are kept apart.
 */
#include "config/event_quota_xml_parser.h"

#include "core/event.h"
#include "os/log.h"
#include "utils/dev_info.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kStable = "Stable";
constexpr const char *kDev = "Dev";

bool InRange(uint32_t id, const EventQuotaXmlParser::DomainQuota &quota)
{
    // Both ends belong to the range: 100 to 199 holds 100 and 199. A range whose minimum is above
    // its maximum holds no id.
    return quota.eventMin <= id && id <= quota.eventMax;
}

// Counts are unsigned: a decrement larger than the count stops at 0 instead of wrapping to
// a count that would stay over every limit.
void AddCount(uint32_t &count, int32_t incr)
{
    if (incr < 0) {
        // Widened to 64 bits before negating, because the lowest int32_t has no positive
        // counterpart in 32 bits. With a count of 3, an increment of -5 gives down = 5 and the
        // count becomes 0.
        uint32_t down = static_cast<uint32_t>(-static_cast<int64_t>(incr));
        count = down > count ? 0 : count - down;
    } else {
        count += static_cast<uint32_t>(incr);
    }
}

uint32_t OrDefault(uint32_t value, uint32_t def)
{
    // In the quota tables 0 means "not given", so it is replaced by the fallback.
    return value != 0 ? value : def;
}

// Copies the limits of a stored domain or sub-domain into an answer.
void TakeLimits(const EventQuotaXmlParser::DomainQuota &from, EventQuotaXmlParser::DomainQuota *to)
{
    to->logSame = from.logSame;
    to->eventMin = from.eventMin;
    to->eventMax = from.eventMax;
    to->maxLogCnt = from.maxLogCnt;
    to->logSpace = from.logSpace;
    to->realLogCnt = from.realLogCnt;
    // A daily count already in the answer stays: GetEventQuota puts the event's own quota there
    // first, and it outranks the one of the range.
    if (to->dailyCnt == 0) {
        to->dailyCnt = from.dailyCnt;
    }
}

}  // namespace

sp<EventQuotaXmlParser> EventQuotaXmlParser::getInstance()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // reader.
    static sp<EventQuotaXmlParser> instance = new EventQuotaXmlParser();
    return instance;
}

EventQuotaXmlParser::EventQuotaXmlParser() : XmlParser(kFileName) {}

EventQuotaXmlParser::~EventQuotaXmlParser() = default;

int EventQuotaXmlParser::StartParserXml(const std::string &dir, const std::string &version)
{
    MutexLock lock(mLock);
    return StartParserXmlLocked(dir, version);
}

int EventQuotaXmlParser::StartParserXmlLocked(const std::string &dir, const std::string &version)
{
    // Only the folder is compared, so a different version with the same folder does not cause a
    // re-read. An empty mLastDir means no successful read, and the next call tries again.
    if (!mLastDir.empty() && mLastDir == dir) {
        return 0;
    }
    mSection = (DevInfo::IsInnerVersion(version) || DevInfo::IsBetaVersion()) ? kDev : kStable;
    // The data is about to change, so no folder answers from it until a read succeeds.
    mLastDir.clear();
    ClearDataLocked();
    // Nothing is put between the two parts, so dir has to end with "/".
    std::string path = dir + GetFileName();
    if (ParserXmlFile(path, true) != 0) {
        ALOGW("%s parse xml file failed %s", "StartParserXml", path.c_str());
        return -1;
    }
    mLastDir = dir;
    return 0;
}

// Domain and sub-domain counters vanish with their entries. mGroupLogCnt is left out on purpose of
// keeping its counts across reads.
void EventQuotaXmlParser::ClearDataLocked()
{
    mSummary = SummaryQuota();
    mDomains.clear();
    mEventQuota.clear();
    mSubDomains.clear();
    mCurrentDomain.clear();
}

// Fills the answer from the most specific source to the most general: the event's own daily count,
// then the sub-domain or domain holding the id, then the Summary, then the built-in defaults. An
// event quota of 5 in a domain with a daily count of 50 gives 5.
EventQuotaXmlParser::DomainQuota EventQuotaXmlParser::GetEventQuota(const std::string &dir,
                                                                    uint32_t eventId,
                                                                    const std::string &version)
{
    MutexLock lock(mLock);
    DomainQuota quota;
    if (StartParserXmlLocked(dir, version) == 0) {
        auto event = mEventQuota.find(eventId);
        if (event != mEventQuota.end()) {
            quota.dailyCnt = event->second;
        }
        bool inDomain = false;
        // The map is ordered by domain name, so where ranges overlap the first name in that order
        // wins; the break below ends the search.
        for (const auto &entry : mDomains) {
            const DomainQuota &domain = entry.second;
            if (!InRange(eventId, domain)) {
                continue;
            }
            inDomain = true;
            const DomainQuota *sub = nullptr;
            if (domain.inSub) {
                // The sub-domains of all domains share this one list and are matched by id alone;
                // the first match in file order is taken.
                for (const auto &candidate : mSubDomains) {
                    if (InRange(eventId, candidate)) {
                        sub = &candidate;
                        break;
                    }
                }
            }
            if (sub != nullptr) {
                TakeLimits(*sub, &quota);
                quota.inSub = true;
                ALOGD("%s parser retrun sub domain %u in [%u,%u]", __func__, eventId, sub->eventMin,
                      sub->eventMax);
            } else {
                TakeLimits(domain, &quota);
                quota.inSub = false;
                ALOGD("%s parser retrun domain %u in [%u,%u]", __func__, eventId, domain.eventMin,
                      domain.eventMax);
            }
            break;
        }
        if (!inDomain) {
            // find() is used so that a mere lookup does not create a counter for the group.
            auto group = mGroupLogCnt.find(EventDomain(eventId));
            if (group != mGroupLogCnt.end()) {
                quota.realLogCnt = group->second;
            }
        }
    }
    // This also runs after a failed read, so the three limits in the answer are above 0 in every
    // case.
    if (quota.dailyCnt == 0) {
        quota.dailyCnt = OrDefault(mSummary.defDailyCnt, kDefaultDailyCnt);
    }
    if (quota.maxLogCnt == 0) {
        quota.maxLogCnt = OrDefault(mSummary.defLogCnt, kDefaultLogCnt);
    }
    if (quota.logSpace == 0) {
        quota.logSpace = OrDefault(mSummary.defLogSpace, kDefaultLogSpace);
    }
    return quota;
}

EventQuotaXmlParser::SummaryQuota EventQuotaXmlParser::GetSummaryQuota(const std::string &dir,
                                                                       const std::string &version)
{
    MutexLock lock(mLock);
    // A failed read gives all zeros here, not the built-in defaults that GetEventQuota falls back
    // to.
    if (StartParserXmlLocked(dir, version) != 0) {
        return SummaryQuota();
    }
    return mSummary;
}

bool EventQuotaXmlParser::CheckLogCntLimitAfterIncr(const std::string &dir,
                                                    const std::string &version, uint32_t eventId,
                                                    int32_t incr, DomainQuota *out)
{
    MutexLock lock(mLock);
    if (out != nullptr) {
        *out = DomainQuota();
    }
    // The result is not checked: an id that no stored domain holds, as when nothing could be read,
    // is still counted in its id group below.
    StartParserXmlLocked(dir, version);
    for (auto &entry : mDomains) {
        DomainQuota &domain = entry.second;
        if (!InRange(eventId, domain)) {
            continue;
        }
        // The count changes before it is compared, so the pack that fills the quota already
        // reports the limit: 9 of 10 plus 1 gives 10 >= 10, true. The increase stays even then,
        // and an increment of 0 only asks.
        AddCount(domain.realLogCnt, incr);
        bool reached = domain.realLogCnt >= domain.maxLogCnt;
        if (out != nullptr) {
            TakeLimits(domain, out);
        }
        if (domain.inSub) {
            for (auto &sub : mSubDomains) {
                if (!InRange(eventId, sub)) {
                    continue;
                }
                AddCount(sub.realLogCnt, incr);
                // The answer describes the limit that matters: the domain's when the domain is
                // full, otherwise the sub-domain's. With a domain at 3 of 10 and its sub-domain at
                // 2 of 2, the call returns true and `out` holds the sub-domain's limits.
                if (!reached && out != nullptr) {
                    TakeLimits(sub, out);
                    out->inSub = true;
                }
                ALOGD("%s sub domain log, %u in [%u,%u] %d < %d by incr %d", __func__, eventId,
                      sub.eventMin, sub.eventMax, static_cast<int>(sub.realLogCnt),
                      static_cast<int>(sub.maxLogCnt), incr);
                if (sub.realLogCnt >= sub.maxLogCnt) {
                    return true;
                }
            }
        }
        ALOGD("%s domain log, %u in [%u,%u] %d < %d by incr %d", __func__, eventId, domain.eventMin,
              domain.eventMax, static_cast<int>(domain.realLogCnt),
              static_cast<int>(domain.maxLogCnt), incr);
        return reached;
    }
    uint32_t group = EventDomain(eventId);
    // Indexing creates the group's counter at 0 on first use.
    uint32_t &count = mGroupLogCnt[group];
    AddCount(count, incr);
    uint32_t limit = OrDefault(mSummary.defLogCnt, kDefaultLogCnt);
    // Only the limit is filled in here; the other fields keep their reset values.
    if (out != nullptr) {
        out->maxLogCnt = limit;
    }
    ALOGD("%s parser retrun %u, rel=%u, max=%u", __func__, group, count, limit);
    return count >= limit;
}

bool EventQuotaXmlParser::IsMatch(const std::string &name)
{
    // One section per read: a second section of the same name is not mixed in.
    if (name == mSection && !IsFinish()) {
        SetStart();
        return true;
    }
    return false;
}

void EventQuotaXmlParser::OnStartElement(const std::string &name, const Attributes &attributes)
{
    // Each call returns at once unless the element is its own kind, so at most one of them acts on
    // an element.
    SaveTotalQuota(name, attributes);
    SaveDomainQuota(name, attributes);
    SaveEventQuota(name, attributes);
    SaveSubDomainQuota(name, attributes);
}

void EventQuotaXmlParser::OnEndElement(const std::string &name)
{
    if (name == mSection) {
        SetFinish();
    } else if (name == "Domain") {
        // Without this, a SubDomain standing after the closed Domain would be attached to it.
        mCurrentDomain.clear();
    }
}

void EventQuotaXmlParser::InitValue(const Attributes &attributes, const std::string &key,
                                    uint32_t &out, uint32_t def)
{
    out = def;
    auto it = attributes.find(key);
    if (it == attributes.end()) {
        return;
    }
    // The number is read as signed, so "-5" and "0" both leave the default: maxLogCnt="0" means
    // the default limit, not a limit of nothing.
    int32_t value = StringUtil::ConvertInt(it->second);
    if (value > 0) {
        out = static_cast<uint32_t>(value);
    }
}

void EventQuotaXmlParser::SaveTotalQuota(const std::string &name, const Attributes &attributes)
{
    if (name != "Summary") {
        return;
    }
    // Domains copy these defaults while they are read, so a Summary that follows a Domain does not
    // change the limits already stored for it.
    InitValue(attributes, "defDailyCnt", mSummary.defDailyCnt, kDefaultDailyCnt);
    InitValue(attributes, "defLogCnt", mSummary.defLogCnt, kDefaultLogCnt);
    InitValue(attributes, "defLogSpace", mSummary.defLogSpace, kDefaultLogSpace);
    InitValue(attributes, "UploadExpireYear", mSummary.uploadExpireYear, 0);
    InitValue(attributes, "Level1Month", mSummary.level1Month, 0);
    InitValue(attributes, "Level1Max", mSummary.level1Max, 0);
    InitValue(attributes, "Level2Month", mSummary.level2Month, 0);
    InitValue(attributes, "Level2Max", mSummary.level2Max, 0);
    InitValue(attributes, "Level3Month", mSummary.level3Month, 0);
    InitValue(attributes, "Level3Max", mSummary.level3Max, 0);
    InitValue(attributes, "LogStatic", mSummary.logStatic, 0);
}

void EventQuotaXmlParser::SaveDomainQuota(const std::string &name, const Attributes &attributes)
{
    if (name != "Domain") {
        return;
    }
    auto nameAttr = attributes.find("name");
    // mCurrentDomain stays empty for a domain without a name, so its sub-domains are dropped too.
    if (nameAttr == attributes.end()) {
        return;
    }
    mCurrentDomain = nameAttr->second;
    DomainQuota domain;
    InitValue(attributes, "eventMin", domain.eventMin, 0);
    InitValue(attributes, "eventMax", domain.eventMax, 0);
    // A domain read before any Summary still gets usable limits: a log-pack limit of 0
    // would count every domain as full.
    InitValue(attributes, "dailyCnt", domain.dailyCnt,
              OrDefault(mSummary.defDailyCnt, kDefaultDailyCnt));
    InitValue(attributes, "maxLogCnt", domain.maxLogCnt,
              OrDefault(mSummary.defLogCnt, kDefaultLogCnt));
    InitValue(attributes, "logSpace", domain.logSpace,
              OrDefault(mSummary.defLogSpace, kDefaultLogSpace));
    auto same = attributes.find("logSame");
    domain.logSame = same != attributes.end() && same->second == "true";
    domain.inSub = false;
    domain.realLogCnt = 0;
    // A later domain of the same name replaces the earlier one. The entry must be stored now,
    // because SaveSubDomainQuota looks it up while the element is still open.
    mDomains[mCurrentDomain] = domain;
    ALOGD("%s domain %s:dailycnt=%u,max=%u,min=%u,logcnt=%u,space=%u,same=%d,sub=%d", __func__,
          mCurrentDomain.c_str(), domain.dailyCnt, domain.eventMax, domain.eventMin,
          domain.maxLogCnt, domain.logSpace, domain.logSame, domain.inSub);
}

void EventQuotaXmlParser::SaveSubDomainQuota(const std::string &name, const Attributes &attributes)
{
    if (name != "SubDomain") {
        return;
    }
    if (mCurrentDomain.empty()) {
        ALOGD("%s not find domain", __func__);
        return;
    }
    auto found = mDomains.find(mCurrentDomain);
    if (found == mDomains.end()) {
        return;
    }
    DomainQuota &domain = found->second;
    DomainQuota sub;
    InitValue(attributes, "eventMin", sub.eventMin, 0);
    InitValue(attributes, "eventMax", sub.eventMax, 0);
    // Missing limits come from the enclosing domain, not from the Summary: in a domain with
    // maxLogCnt 20, a sub-domain without that attribute also gets 20.
    InitValue(attributes, "dailyCnt", sub.dailyCnt, domain.dailyCnt);
    InitValue(attributes, "maxLogCnt", sub.maxLogCnt, domain.maxLogCnt);
    InitValue(attributes, "logSpace", sub.logSpace, domain.logSpace);
    auto same = attributes.find("logSame");
    sub.logSame = same != attributes.end() && same->second == "true";
    // Set through the reference into mDomains; lookups search mSubDomains only for domains with
    // this flag.
    domain.inSub = true;
    mSubDomains.push_back(sub);
    ALOGD("%s domain %s: dailycnt=%u,max=%u,min=%u,logcnt=%u, space=%u, same=%d, sub=%d", __func__,
          mCurrentDomain.c_str(), sub.dailyCnt, sub.eventMax, sub.eventMin, sub.maxLogCnt,
          sub.logSpace, sub.logSame, sub.inSub);
}

void EventQuotaXmlParser::SaveEventQuota(const std::string &name, const Attributes &attributes)
{
    if (name != "Event") {
        return;
    }
    auto id = attributes.find("eventId");
    auto daily = attributes.find("dailyCnt");
    if (id == attributes.end() || daily == attributes.end()) {
        return;
    }
    uint32_t eventId = StringUtil::ConvertUInt(id->second);
    if (eventId == 0) {
        return;
    }
    // A repeated event id overwrites the earlier value. A stored 0 counts as not given, so
    // GetEventQuota then takes the daily count of the range.
    mEventQuota[eventId] = StringUtil::ConvertUInt(daily->second);
}

}  // namespace Vantrix
}  // namespace android
