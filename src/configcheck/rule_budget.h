// What a rule set costs one device at most, derived from the rules alone with the daemon's
// own readers (no model of how often events happen): per quota domain and sub-domain of one
// build section, and per id group outside every domain, the events that can be stored in a
// day, the log packs that can be made in a day, kept at once and handed to the uploader over
// a device's life, the bytes those packs can hold and the information lines, each with the
// rule lines it comes from; then the device's total and the upload gates. One thread.
//
// A day is the storage's day: the daily counters start again when an event dated on a later
// day arrives. The bounds follow what the daemon enforces:
// - an event is stored only when event.xml defines it and some region keeps its levels, and
//   at most its daily limit of times a day;
// - a pack is made only for a stored event with a rule some region lets the collector take
//   and the collector does not refuse (log roots, its own folders, the command allow-list
//   for a cloud copy), and collections of one event (or of a whole range with logSame) are at least
//   logSpace seconds apart, starting afresh each day;
// - the quota clearing keeps a domain's (sub-domain's) packs to its maxLogCnt before a new
//   pack is made;
// - a pack holds what its rules can take: a command's output and a vendor copy have a size
//   limit; a file of a log root does not;
// - packs leave the device only where the region uploads, and only while an age step of the
//   Summary lets some serial digit upload.
#ifndef VANTRIX_CONFIGCHECK_RULE_BUDGET_H
#define VANTRIX_CONFIGCHECK_RULE_BUDGET_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/event_quota_xml_parser.h"
#include "config/event_upload_xml_parser.h"
#include "config/log_collect_info.h"
#include "configcheck/event_rules_checker.h"
#include "configcheck/upload_rules_checker.h"
#include "configcheck/xml_element_recorder.h"

namespace android {
namespace Vantrix {

class RuleBudget {
  public:
    // A pack entry is named by a path (at most PATH_MAX): the local and central headers hold
    // the name twice, with their fixed fields, a zip64 field each and the data descriptor.
    static constexpr uint64_t kEntryOverheadBytes = 2 * 4096 + 256;
    // The end of a pack's central directory, with its zip64 record and locator.
    static constexpr uint64_t kPackOverheadBytes = 128;
    // The region whose devices upload, and the one the sample phone is in.
    static constexpr const char *kUploadRegion = "CN";

    // One upper bound, or "unbounded" with the rule that leaves it open.
    struct Figure {
        bool bounded = true;
        uint64_t value = 0;
        std::string why;  // unbounded: which rule leaves it open

        static Figure Of(uint64_t value);
        static Figure Unbounded(const std::string &why);
        // Sums (saturating); an unbounded term makes the sum unbounded.
        void Add(const Figure &other);
        // This figure times `factor` (saturating).
        Figure Times(uint64_t factor) const;
        // True when `after` is larger, or unbounded where this one is not.
        bool GrowsTo(const Figure &after) const;
        std::string Text() const;
    };

    // The limits a domain or sub-domain element gives, as the quota reader reads them.
    struct Limits {
        uint32_t dailyCnt = 0;
        uint32_t maxLogCnt = 0;
        uint32_t logSpace = 0;
        bool logSame = false;
    };

    struct Row {
        std::string kind;  // "domain", "sub-domain", "group" (ids outside every domain), "device"
        std::string name;  // the domain's name; a sub-domain's domain; the group's number
        uint32_t eventMin = 0;
        uint32_t eventMax = 0;
        Limits limits;
        size_t events = 0;  // defined events stored in it
        Figure eventsPerDay;
        Figure packsPerDay;
        Figure packsKept;
        Figure packsInAll;  // handed to the uploader over a device's life
        Figure bytesPerDay;
        Figure infoLinesPerDay;
        std::set<std::pair<std::string, size_t>> sources;  // file name, line

        // "domain app 901000000-901999999", the key by which two rule sets are compared.
        std::string Label() const;
        std::string SourcesText() const;
    };

    struct Gates {
        std::string region;
        bool regionUploads = false;
        // The largest share of devices, in tenths, that an age step lets upload (serial last
        // digits spread evenly), and for how many days after activation some device may.
        uint32_t shareTenths = 0;
        uint64_t uploadDays = 0;
        std::set<std::pair<std::string, size_t>> sources;
    };

    // What one defined event costs.
    struct EventCost {
        uint32_t dailyCnt = 0;
        EventQuotaXmlParser::DomainQuota quota;
        bool hasRules = false;           // the upload rules name any rule for it
        std::set<std::string> collects;  // what its allowed rules take ("Cmd dmesg")
        Figure packBytes;                // what one of its packs can hold
        std::string row;                 // the label of its domain or group row
        std::string subRow;              // the label of its sub-domain row, or empty
        bool Collects() const { return !collects.empty(); }
    };

    struct Options {
        std::string section = "Stable";  // "Stable" or "Dev"
        std::string region = kUploadRegion;
        // The collector's lists and the daemon's own folders; an empty system folder: the
        // one the log roots are read from.
        UploadRulesChecker::Limits collector;
    };

    struct Result {
        std::string section;
        std::vector<Row> rows;  // each domain followed by its sub-domains, then the groups
        Row total;
        Gates gates;
        std::map<uint32_t, EventCost> events;
    };

    // `dirFor` names the folder (ending with "/") a rule file of that name is read from.
    RuleBudget(std::function<std::string(const std::string &)> dirFor, Options options);

    Result Compute();

  private:
    struct Span {
        std::string name;  // the domain's name (of a sub-domain: its domain's)
        size_t line = 0;
        uint32_t min = 0;
        uint32_t max = 0;
        Limits limits;
    };
    struct UploadRule {
        int32_t type = LogCollectInfo::LOG_COLLECT_OTHER;
        XmlParser::Attributes attributes;
        size_t line = 0;
    };

    std::string Version() const;
    void ReadQuotaLayout();
    void ReadUploadLayout();
    void CostEvent(uint32_t id);
    Figure RuleBytes(const sp<LogCollectInfo> &rule) const;
    size_t RuleLine(const sp<LogCollectInfo> &rule) const;
    const Span *DomainOf(uint32_t id) const;
    const Span *SubDomainOf(uint32_t id) const;
    Row &RowFor(const std::string &label);
    // The row of a domain, sub-domain or id group, made on first use.
    Row &SpanRow(const std::string &kind, const Span &span);
    // Packs that share one spacing clock: one event, or a whole range with logSame.
    struct Stream {
        uint64_t demand = 0;  // occurrences a day that may bring a pack
        uint32_t space = 0;   // seconds between two collections
        Figure packBytes;     // the most one of its packs holds
    };
    // The line of the upload rules' Event element that governs the event, or 0.
    size_t UploadLine(uint32_t id) const;
    void CountEvents(Row &row, std::map<std::string, Stream> &streams) const;
    void FillRow(Row &row) const;
    void ComputeGates();

    std::function<std::string(const std::string &)> dirFor;
    Options options;
    ConfigReport scratch;  // the readers' complaints; the check reports them
    EventRulesChecker definitions;
    UploadRulesChecker collector;  // what the collector refuses
    // Readers of their own: the daemon's, without the process-wide state.
    sp<EventQuotaXmlParser> quotaReader;
    sp<EventUploadXmlParser> uploadReader;
    std::string quotaFile;
    std::string uploadFile;
    size_t summaryLine = 0;
    EventQuotaXmlParser::SummaryQuota summary;
    std::map<std::string, Span> domains;  // by name: the order the reader tries them in
    std::vector<Span> subDomains;         // in file order
    std::map<uint32_t, size_t> eventQuotaLines;
    std::vector<std::pair<size_t, std::vector<EventRange>>> uploadEvents;
    std::vector<UploadRule> uploadRules;
    Result result;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_RULE_BUDGET_H
