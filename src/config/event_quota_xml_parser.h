// Reader of the event quotas in "event_quota.xml": daily occurrence limits, log-pack limits
// and log spacing per domain, sub-domain and event, the summary defaults, and the running
// log-pack counters. Any thread: every public operation holds the reader's lock for its
// whole duration (a re-read included), taken before the XML reading lock.
#ifndef VANTRIX_CONFIG_EVENT_QUOTA_XML_PARSER_H
#define VANTRIX_CONFIG_EVENT_QUOTA_XML_PARSER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/xml_parser.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class EventQuotaXmlParser : public XmlParser {
  public:
    // One domain or sub-domain, and the answer of a lookup.
    struct DomainQuota {
        bool logSame = false;  // log spacing counts across the whole range
        // Stored domain: it has sub-domains. Answer: it came from a sub-domain.
        bool inSub = false;
        uint32_t eventMin = 0;
        uint32_t eventMax = 0;  // inclusive
        uint32_t dailyCnt = 0;
        uint32_t maxLogCnt = 0;
        uint32_t logSpace = 0;    // seconds between two log collections
        uint32_t realLogCnt = 0;  // log packs counted so far
    };

    // The Summary values; all 0 when the file has none.
    struct SummaryQuota {
        uint32_t defDailyCnt = 0;
        uint32_t defLogCnt = 0;
        uint32_t defLogSpace = 0;
        uint32_t uploadExpireYear = 0;
        uint32_t level1Month = 0;
        uint32_t level1Max = 0;
        uint32_t level2Month = 0;
        uint32_t level2Max = 0;
        uint32_t level3Month = 0;
        uint32_t level3Max = 0;
        uint32_t logStatic = 0;  // minutes between two run-log statistics passes
    };

    // What applies when neither the file nor its Summary gives a limit.
    static constexpr uint32_t kDefaultDailyCnt = 200;
    static constexpr uint32_t kDefaultLogCnt = 10;
    static constexpr uint32_t kDefaultLogSpace = 300;
    static constexpr const char *kFileName = "event_quota.xml";

    // The process-wide reader, created on first use and never destroyed.
    static sp<EventQuotaXmlParser> getInstance();

    // Readers of their own (tests, tools) start with nothing read.
    EventQuotaXmlParser();
    ~EventQuotaXmlParser() override;

    // Reads dir + "event_quota.xml" unless dir was the last folder read successfully.
    int StartParserXml(const std::string &dir, const std::string &version);
    DomainQuota GetEventQuota(const std::string &dir, uint32_t eventId, const std::string &version);
    SummaryQuota GetSummaryQuota(const std::string &dir, const std::string &version);
    // Adds `incr` to the log-pack counters of the event's domain (and sub-domains, or its
    // id group) and says whether a limit is reached. A decrement never takes a counter
    // below 0.
    bool CheckLogCntLimitAfterIncr(const std::string &dir, const std::string &version,
                                   uint32_t eventId, int32_t incr, DomainQuota *out = nullptr);

    // The reading's callbacks, made only by a read that a lookup starts with mLock held.
    bool IsMatch(const std::string &name) override REQUIRES(mLock);
    void OnStartElement(const std::string &name, const Attributes &attributes) override
        REQUIRES(mLock);
    void OnEndElement(const std::string &name) override REQUIRES(mLock);

    // Needs mLock held.
    void ClearDataLocked() REQUIRES(mLock);
    void SaveTotalQuota(const std::string &name, const Attributes &attributes) REQUIRES(mLock);
    void SaveDomainQuota(const std::string &name, const Attributes &attributes) REQUIRES(mLock);
    void SaveSubDomainQuota(const std::string &name, const Attributes &attributes) REQUIRES(mLock);
    void SaveEventQuota(const std::string &name, const Attributes &attributes) REQUIRES(mLock);
    // out = def, replaced by the attribute's number when it is above 0.
    static void InitValue(const Attributes &attributes, const std::string &key, uint32_t &out,
                          uint32_t def);

  private:
    int StartParserXmlLocked(const std::string &dir, const std::string &version) REQUIRES(mLock);

    Mutex mLock;                             // taken before the XML reading lock
    std::string mSection GUARDED_BY(mLock);  // "Stable" or "Dev"
    std::string mLastDir GUARDED_BY(mLock);  // folder of the last successful read
    std::string mCurrentDomain GUARDED_BY(mLock);
    SummaryQuota mSummary GUARDED_BY(mLock);
    std::map<std::string, DomainQuota> mDomains GUARDED_BY(mLock);
    std::vector<DomainQuota> mSubDomains GUARDED_BY(mLock);
    std::map<uint32_t, uint32_t> mEventQuota GUARDED_BY(mLock);
    // Pack counts of ids outside every quota domain, per event domain; survives re-reads.
    std::map<uint32_t, uint32_t> mGroupLogCnt GUARDED_BY(mLock);
};

using SummaryQuota = EventQuotaXmlParser::SummaryQuota;

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_EVENT_QUOTA_XML_PARSER_H
