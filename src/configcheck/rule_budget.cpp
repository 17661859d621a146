/*
 * Turns the rule files into upper bounds per row, in passes that build on each other. The layout
 * passes record spans and line numbers, the costing pass gives each kept event its quota, pack
 * size and the label of the row it falls in, and the last pass sums those events into rows. Events
 * and rows are joined by label text, so the places that build a label must agree to the letter.
 * Bounds travel as figures that saturate or turn unbounded instead of wrapping, so a huge limit
 * cannot come out as a small number.
 */
#include "configcheck/rule_budget.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "config/event_upload_xml_parser.h"
#include "config/event_xml_parser.h"
#include "config/log_root_list.h"
#include "config/privacy_xml_parser.h"
#include "core/event.h"
#include "logcollect/event_log_processor.h"
#include "logcollect/vendor_file_catcher.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

using Element = XmlElementRecorder::Element;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kAllDigits = 10;  // a stage value of 10 or more lets every serial digit in

std::string BaseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The test against kMax - b comes before the addition, because b can never exceed kMax while a + b
// can wrap. With a = kMax - 1 and b = 3 the result is kMax, where a plain sum would give 1.
uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}

// The check for b = 0 guards the division; the product is then simply 0.
uint64_t SaturatingTimes(uint64_t a, uint64_t b)
{
    return (b != 0 && a > kMax / b) ? kMax : a * b;
}

// A Summary value of 0 counts as not given, so the reader's built-in default takes its place.
uint32_t OrDefault(uint32_t value, uint32_t def)
{
    return value != 0 ? value : def;
}

// What a pack entry of at most `bytes` bytes takes in the pack: deflate's bound and headers.
uint64_t EntryBytes(uint64_t bytes)
{
    return SaturatingAdd(compressBound(bytes), RuleBudget::kEntryOverheadBytes);
}

// A Domain's or SubDomain's limits with the quota reader's value rules, `from` filling in.
RuleBudget::Limits ReadLimits(const Element &element, const RuleBudget::Limits &from)
{
    RuleBudget::Limits limits;
    EventQuotaXmlParser::InitValue(element.attributes, "dailyCnt", limits.dailyCnt, from.dailyCnt);
    EventQuotaXmlParser::InitValue(element.attributes, "maxLogCnt", limits.maxLogCnt,
                                   from.maxLogCnt);
    EventQuotaXmlParser::InitValue(element.attributes, "logSpace", limits.logSpace, from.logSpace);
    // Unlike the three counts, logSame is not taken from `from`: a sub-domain has it only when its
    // own element says "true".
    limits.logSame = XmlElementRecorder::Value(element, "logSame") == "true";
    return limits;
}

// What a rule takes, as a compare names it, or empty when it takes nothing.
std::string CollectText(const sp<LogCollectInfo> &rule)
{
    // An empty result makes CostEvent skip the rule, so a rule lacking an attribute it needs, or
    // of another type, adds neither a text nor bytes. This also means RuleBytes is reached only
    // with the three types named here.
    switch (rule->GetCollectType()) {
        case LogCollectInfo::LOG_COLLECT_CMD:
            return rule->GetValue("run").empty() ? "" : "Cmd " + rule->GetValue("run");
        case LogCollectInfo::LOG_COLLECT_STATIC:
            return rule->GetValue("path").empty() ? "" : "Path " + rule->GetValue("path");
        case LogCollectInfo::LOG_COLLECT_DYNAMIC:
            if (rule->GetValue("dir").empty() || rule->GetValue("pattern").empty()) {
                return "";
            }
            return "DynamicPath " + rule->GetValue("dir") + " " + rule->GetValue("pattern");
        default:
            return "";
    }
}

}  // namespace

RuleBudget::Figure RuleBudget::Figure::Of(uint64_t value)
{
    Figure figure;
    figure.value = value;
    return figure;
}

RuleBudget::Figure RuleBudget::Figure::Unbounded(const std::string &why)
{
    Figure figure;
    figure.bounded = false;
    figure.why = why;
    return figure;
}

// Once unbounded, a figure keeps its first reason: later terms change neither `why` nor `value`. A
// bounded figure takes over an unbounded term whole, so the reason travels up into row and device
// totals.
void RuleBudget::Figure::Add(const Figure &other)
{
    if (bounded && !other.bounded) {
        *this = other;
    } else if (bounded) {
        value = SaturatingAdd(value, other.value);
    }
}

RuleBudget::Figure RuleBudget::Figure::Times(uint64_t factor) const
{
    // Zero times an unbounded figure is 0: a pack of any size costs nothing when no pack is made.
    if (factor == 0) {
        return Of(0);
    }
    return bounded ? Of(SaturatingTimes(value, factor)) : *this;
}

// Unbounded to unbounded is no growth, nor is a step from unbounded to a number. For example 5 to
// 7 grows, 7 to 7 does not, and 7 to unbounded does.
bool RuleBudget::Figure::GrowsTo(const Figure &after) const
{
    if (!after.bounded) {
        return bounded;
    }
    return bounded && after.value > value;
}

std::string RuleBudget::Figure::Text() const
{
    return bounded ? std::to_string(value) : "unbounded";
}

std::string RuleBudget::Row::Label() const
{
    if (kind == "device") {
        return "device total";
    }
    return kind + " " + name + " " + EventRange(eventMin, eventMax).Text();
}

std::string RuleBudget::Row::SourcesText() const
{
    std::string text;
    std::string file;
    // The set is sorted by file name and then by line, so the lines of one file are adjacent and
    // its name is written once, as in "a.xml:3,9 b.xml:4".
    for (const auto &[name, line] : sources) {
        if (name != file) {
            text += (text.empty() ? "" : " ") + name + ":" + std::to_string(line);
            file = name;
        } else {
            text += "," + std::to_string(line);
        }
    }
    return text;
}

// The members are built in the order the class declares them: the definitions and the collector
// are handed `scratch`, and the collector the definitions as well, so those declarations must keep
// their order.
RuleBudget::RuleBudget(std::function<std::string(const std::string &)> dirFor, Options options)
    : dirFor(std::move(dirFor)),
      options(std::move(options)),
      definitions(scratch),
      collector(scratch, definitions)
{
}

// Any section name other than "Dev" is read with the release version. ReadQuotaLayout looks the
// section up by its name instead, so the two must lead to the same part of the file.
std::string RuleBudget::Version() const
{
    return options.section == "Dev" ? EventRulesChecker::kInternalVersion
                                    : EventRulesChecker::kReleaseVersion;
}

// The order matters. The definitions are checked first because they supply the ids and the level
// checks; the summary is read before the quota layout, which takes its defaults from it; both
// layouts come before CostEvent, which looks up spans and rule lines; and the gates come before
// FillRow, which multiplies by the upload days.
RuleBudget::Result RuleBudget::Compute()
{
    result = Result();
    result.section = options.section;
    definitions.Check(dirFor(EventXmlParser::kFileName), dirFor(PrivacyXmlParser::kFileName));
    UploadRulesChecker::Limits limits = options.collector;
    if (limits.systemDir.empty()) {
        limits.systemDir = dirFor(LogRootList::kFileName);
    }
    collector.Check(dirFor(EventUploadXmlParser::kFileName), limits);
    quotaReader = new EventQuotaXmlParser();
    uploadReader = new EventUploadXmlParser();
    quotaFile = dirFor(EventQuotaXmlParser::kFileName) + EventQuotaXmlParser::kFileName;
    uploadFile = dirFor(EventUploadXmlParser::kFileName) + EventUploadXmlParser::kFileName;
    summary = quotaReader->GetSummaryQuota(dirFor(EventQuotaXmlParser::kFileName), Version());
    ReadQuotaLayout();
    ReadUploadLayout();
    for (uint32_t id : definitions.DefinedIds()) {
        CostEvent(id);
    }
    ComputeGates();
    result.total.kind = "device";
    for (Row &row : result.rows) {
        FillRow(row);
        // A sub-domain's events carry the label of their domain too and are already in that row,
        // so adding both rows would count them twice.
        if (row.kind != "sub-domain") {
            result.total.events += row.events;
            result.total.eventsPerDay.Add(row.eventsPerDay);
            result.total.packsPerDay.Add(row.packsPerDay);
            result.total.packsKept.Add(row.packsKept);
            result.total.packsInAll.Add(row.packsInAll);
            result.total.bytesPerDay.Add(row.bytesPerDay);
            result.total.infoLinesPerDay.Add(row.infoLinesPerDay);
        }
    }
    return result;
}

void RuleBudget::ReadQuotaLayout()
{
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    recorder->Read(quotaFile);
    const std::vector<Element> &elements = recorder->GetElements();
    // If the section is not found, `end` equals `section` and the loop below does not run. No
    // domain is then known, and each costed event lands in a group row.
    size_t section = 0;
    while (section < elements.size() && elements[section].name != options.section) {
        ++section;
    }
    Limits defaults{OrDefault(summary.defDailyCnt, EventQuotaXmlParser::kDefaultDailyCnt),
                    OrDefault(summary.defLogCnt, EventQuotaXmlParser::kDefaultLogCnt),
                    OrDefault(summary.defLogSpace, EventQuotaXmlParser::kDefaultLogSpace), false};
    const size_t end = section < elements.size() ? elements[section].end : section;
    for (size_t i = section + 1; i < end; ++i) {
        const Element &element = elements[i];
        Span span;
        span.line = static_cast<size_t>(element.line);
        EventQuotaXmlParser::InitValue(element.attributes, "eventMin", span.min, 0);
        EventQuotaXmlParser::InitValue(element.attributes, "eventMax", span.max, 0);
        int domain = recorder->FindAncestor(element.parent, "Domain");
        if (element.name == "Summary") {
            summaryLine = span.line;
        } else if (element.name == "Domain" && XmlElementRecorder::Has(element, "name")) {
            span.name = XmlElementRecorder::Value(element, "name");
            span.limits = ReadLimits(element, defaults);
            // A later Domain of the same name replaces the earlier one, limits and range included.
            domains[span.name] = span;
        } else if (element.name == "SubDomain" && domain >= 0) {
            span.name = XmlElementRecorder::Value(elements[static_cast<size_t>(domain)], "name");
            // A parent stands before its children in the element list, so the owner is already
            // stored here. A sub-domain whose Domain was not stored for want of a name is left
            // out. Limits start from the owner's: under a Domain with maxLogCnt 20, a SubDomain
            // giving only logSpace 60 gets 20 and 60.
            auto owner = domains.find(span.name);
            if (owner != domains.end()) {
                span.limits = ReadLimits(element, owner->second.limits);
                subDomains.push_back(span);
            }
        } else if (element.name == "Event" && XmlElementRecorder::Has(element, "dailyCnt")) {
            eventQuotaLines[StringUtil::ConvertUInt(
                XmlElementRecorder::Value(element, "eventId"))] = span.line;
        }
    }
    // Making the rows now fixes their order and gives a domain without any costed event a row of
    // zeros. Group rows are appended later, as CostEvent meets their ids.
    for (const auto &[name, domain] : domains) {
        SpanRow("domain", domain);
        for (const Span &sub : subDomains) {
            if (sub.name == name) {
                SpanRow("sub-domain", sub);
            }
        }
    }
}

// The text passed to RowFor must equal what Row::Label gives once kind, name and range are set, or
// the next call with the same span would add a second row. Repeated calls overwrite the limits but
// collect the source lines.
RuleBudget::Row &RuleBudget::SpanRow(const std::string &kind, const Span &span)
{
    Row &row = RowFor(kind + " " + span.name + " " + EventRange(span.min, span.max).Text());
    row.kind = kind;
    row.name = span.name;
    row.eventMin = span.min;
    row.eventMax = span.max;
    row.limits = span.limits;
    if (span.line != 0) {
        row.sources.insert({BaseName(quotaFile), span.line});
    }
    return row;
}

void RuleBudget::ReadUploadLayout()
{
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    recorder->Read(uploadFile);
    for (const Element &element : recorder->GetElements()) {
        const size_t line = static_cast<size_t>(element.line);
        // Only Event elements outside a Template say which ids they govern. The collect rules
        // below are recorded wherever they stand, since a rule handed back by the reader may come
        // from a Template.
        if (element.name == "Event" && recorder->FindAncestor(element.parent, "Template") < 0) {
            uploadEvents.push_back(
                {line, EventUploadXmlParser::GetEventRanges(element.attributes)});
            continue;
        }
        const int32_t type = EventUploadXmlParser::GetLogCollectType(element.name);
        if (type != LogCollectInfo::LOG_COLLECT_OTHER) {
            uploadRules.push_back(UploadRule{type, element.attributes, line});
        }
    }
}

// The reader's rules are matched back to the file by type and the full attribute set. Two
// identical rules both give the line of the first, and 0 means no match.
size_t RuleBudget::RuleLine(const sp<LogCollectInfo> &rule) const
{
    for (const UploadRule &candidate : uploadRules) {
        if (candidate.type == rule->GetCollectType() &&
            candidate.attributes == rule->GetAttributes()) {
            return candidate.line;
        }
    }
    return 0;
}

RuleBudget::Figure RuleBudget::RuleBytes(const sp<LogCollectInfo> &rule) const
{
    const std::string where = BaseName(uploadFile) + ":" + std::to_string(RuleLine(rule));
    const bool vendor = StringUtil::StartsWith(
        rule->GetValue(rule->GetCollectType() == LogCollectInfo::LOG_COLLECT_STATIC ? "path"
                                                                                    : "dir"),
        VendorFileCatcher::kVendorRoot);
    switch (rule->GetCollectType()) {
        case LogCollectInfo::LOG_COLLECT_CMD:
            return Figure::Of(EntryBytes(EventLogProcessor::kMaxCmdOutputBytes));
        case LogCollectInfo::LOG_COLLECT_STATIC:
            if (vendor) {
                return Figure::Of(EntryBytes(VendorFileCatcher::kMaxFileBytes));
            }
            return Figure::Unbounded("Path at " + where + " takes a file of any size");
        default: {
            const int32_t latest =
                rule->GetOptionByName("latest", EventLogProcessor::kDefaultLatest);
            // The size limit applies to each file, so with `latest` at 3 the bound is three full
            // entries, headers included.
            if (vendor) {
                return Figure::Of(EntryBytes(VendorFileCatcher::kMaxFileBytes))
                    .Times(static_cast<uint64_t>(latest));
            }
            return Figure::Unbounded("DynamicPath at " + where + " takes " +
                                     std::to_string(latest) + (latest == 1 ? " file" : " files") +
                                     " of any size");
        }
    }
}

// Both ends of a range belong to it. Where domains overlap, the first by name wins: an id inside
// both "app" and "net" counts for "app".
const RuleBudget::Span *RuleBudget::DomainOf(uint32_t id) const
{
    for (const auto &entry : domains) {
        if (entry.second.min <= id && id <= entry.second.max) {
            return &entry.second;
        }
    }
    return nullptr;
}

const RuleBudget::Span *RuleBudget::SubDomainOf(uint32_t id) const
{
    for (const Span &sub : subDomains) {
        if (sub.min <= id && id <= sub.max) {
            return &sub;
        }
    }
    return nullptr;
}

// A new row is still blank, and the caller must fill it before the next lookup. Appending can move
// the rows in memory, so the returned reference is good only until the next call; that is why
// events store labels and not pointers.
RuleBudget::Row &RuleBudget::RowFor(const std::string &label)
{
    for (Row &row : result.rows) {
        if (row.Label() == label) {
            return row;
        }
    }
    result.rows.emplace_back();
    return result.rows.back();
}

void RuleBudget::CostEvent(uint32_t id)
{
    sp<EventInfoConfig> definition = definitions.Definition(id);
    // The storage refuses other numbers; the privacy check drops what no region keeps.
    if (!IsFaultEventId(id) || definition == nullptr ||
        !definitions.AllowsEvent(definition->faultLevel, definition->privacyLevel)) {
        return;
    }
    EventCost cost;
    cost.quota = quotaReader->GetEventQuota(dirFor(EventQuotaXmlParser::kFileName), id, Version());
    cost.dailyCnt = cost.quota.dailyCnt;
    EventUploadXmlParser::RuleList rules;
    uploadReader->GetEventLogCollectInfo(dirFor(EventUploadXmlParser::kFileName), id, rules);
    // Taken before the filter below, so an event whose rules are all dropped still shows that it
    // had some.
    cost.hasRules = !rules.empty();
    cost.packBytes = Figure::Of(kPackOverheadBytes);
    for (const sp<LogCollectInfo> &rule : rules) {
        const std::string what = CollectText(rule);
        if (what.empty() || collector.Refuses(rule) ||
            !definitions.AllowsLog(rule->GetFaultLevel(), rule->GetPrivacyLevel())) {
            continue;
        }
        // Rules with the same text are one entry in the set, but the bytes of each are added.
        cost.collects.insert(what);
        cost.packBytes.Add(RuleBytes(rule));
    }
    const Span *domain = DomainOf(id);
    if (domain == nullptr) {
        // Outside every domain, packs are counted per id group, with the Summary's limits.
        Span group;
        group.name = std::to_string(EventDomain(id));
        group.min = EventDomain(id) * kEventDomainSize;
        group.max = group.min + (kEventDomainSize - 1);
        // The daily limit is taken from the Summary and not from this event's quota, because an
        // Event element can give a single id its own dailyCnt, which does not hold for the group.
        group.limits = Limits{0, cost.quota.maxLogCnt, cost.quota.logSpace, false};
        group.limits.dailyCnt =
            OrDefault(summary.defDailyCnt, EventQuotaXmlParser::kDefaultDailyCnt);
        cost.row = SpanRow("group", group).Label();
    } else {
        cost.row = "domain " + domain->name + " " + EventRange(domain->min, domain->max).Text();
        // The reader's own answer decides whether a sub-domain applies; the span lookup only finds
        // which row that is.
        const Span *sub = cost.quota.inSub ? SubDomainOf(id) : nullptr;
        if (sub != nullptr) {
            cost.subRow = "sub-domain " + sub->name + " " + EventRange(sub->min, sub->max).Text();
        }
    }
    result.events[id] = cost;
}

// The first element in file order that holds the id wins.
size_t RuleBudget::UploadLine(uint32_t id) const
{
    for (const auto &[line, ranges] : uploadEvents) {
        for (const auto &range : ranges) {
            if (range.Contains(id)) {
                return line;
            }
        }
    }
    return 0;
}

void RuleBudget::CountEvents(Row &row, std::map<std::string, Stream> &streams) const
{
    const std::string label = row.Label();
    for (const auto &[id, cost] : result.events) {
        if (cost.row != label && cost.subRow != label) {
            continue;
        }
        ++row.events;
        // Counted before the test for collects: an event without a usable rule is still stored and
        // still writes its information line, though it brings no pack.
        row.eventsPerDay.Add(Figure::Of(cost.dailyCnt));
        auto own = eventQuotaLines.find(id);
        if (own != eventQuotaLines.end()) {
            row.sources.insert({BaseName(quotaFile), own->second});
        }
        if (!cost.Collects()) {
            continue;
        }
        if (UploadLine(id) != 0) {
            row.sources.insert({BaseName(uploadFile), UploadLine(id)});
        }
        // With logSame the whole range of the event's quota shares one spacing clock.
        Stream &stream =
            streams[cost.quota.logSame
                        ? "range " + EventRange(cost.quota.eventMin, cost.quota.eventMax).Text()
                        : "event " + std::to_string(id)];
        stream.demand = SaturatingAdd(stream.demand, cost.dailyCnt);
        // A logSpace of 0 is taken as 1 second, which keeps the division in FillRow defined.
        stream.space = std::max<uint32_t>(cost.quota.logSpace, 1);
        // The stream's pack size is the largest among its events, as any of them may win the
        // shared slot. The first unbounded one settles it and keeps its reason.
        if (!cost.packBytes.bounded || !stream.packBytes.bounded) {
            stream.packBytes = stream.packBytes.bounded ? cost.packBytes : stream.packBytes;
        } else {
            stream.packBytes.value = std::max(stream.packBytes.value, cost.packBytes.value);
        }
    }
}

void RuleBudget::FillRow(Row &row) const
{
    std::map<std::string, Stream> streams;
    CountEvents(row, streams);
    for (const auto &entry : streams) {
        const Stream &stream = entry.second;
        // The day is divided by the spacing and rounded up, since the first collection can come at
        // second 0. With 86400 seconds and a spacing of 7000, collections fit at 0, 7000 and so on
        // to 84000, which makes 13. A demand of 50 then gives 13 packs, a demand of 10 gives 10.
        const uint64_t packs =
            std::min(stream.demand, (kSecondsPerDay + stream.space - 1) / stream.space);
        row.packsPerDay.Add(Figure::Of(packs));
        row.bytesPerDay.Add(stream.packBytes.Times(packs));
    }
    uint32_t kept = row.limits.maxLogCnt;
    auto domain = domains.find(row.name);
    // A sub-domain's packs also count towards its domain, so the smaller of the two limits holds.
    if (row.kind == "sub-domain" && domain != domains.end()) {
        kept = std::min(kept, domain->second.limits.maxLogCnt);
    }
    row.packsKept = Figure::Of(streams.empty() ? 0 : kept);
    row.infoLinesPerDay = row.eventsPerDay;
    const bool uploads = result.gates.regionUploads && result.gates.shareTenths > 0;
    row.packsInAll = row.packsPerDay.Times(uploads ? result.gates.uploadDays : 0);
    if (summaryLine != 0) {
        row.sources.insert({BaseName(quotaFile), summaryLine});
    }
}

void RuleBudget::ComputeGates()
{
    Gates &gates = result.gates;
    gates.region = options.region;
    gates.regionUploads = options.region == "CN" || options.region == "cn";
    if (summaryLine != 0) {
        gates.sources.insert({BaseName(quotaFile), summaryLine});
    }
    const int64_t month = EventLogProcessor::kMonthSec;
    // The age steps in the order the gate tries them: each holds from where the ones before
    // end to its own end, and lets the devices whose serial's last digit is below its value.
    const std::pair<int64_t, uint32_t> steps[] = {
        {static_cast<int64_t>(summary.level1Month) * month, kAllDigits},
        {static_cast<int64_t>(summary.level2Month) * month, summary.level1Max},
        {static_cast<int64_t>(summary.level3Month) * month, summary.level2Max},
        {static_cast<int64_t>(summary.uploadExpireYear) * EventLogProcessor::kYearSec,
         summary.level3Max},
    };
    int64_t reached = 0;
    int64_t lastEnd = 0;
    // A step whose end is not past the point already reached covers no time and is skipped. With
    // ends at 6, 12, 9 and 24 months and values 10, 5, 8 and 0, the third is skipped and the
    // fourth lets nobody in, so the share is 10 tenths and the last upload is at 12 months. A step
    // of 0 before a later open one does not shorten the period, which keeps the days an upper
    // bound.
    for (const auto &[end, value] : steps) {
        if (end > reached) {
            const uint32_t share = std::min(value, kAllDigits);
            gates.shareTenths = std::max(gates.shareTenths, share);
            lastEnd = share > 0 ? end : lastEnd;
            reached = end;
        }
    }
    if (!gates.regionUploads) {
        gates.shareTenths = 0;
        lastEnd = 0;
    }
    // A started day counts as a whole one, while a lastEnd of 0 stays 0 days.
    gates.uploadDays = static_cast<uint64_t>((lastEnd + static_cast<int64_t>(kSecondsPerDay) - 1) /
                                             static_cast<int64_t>(kSecondsPerDay));
}

}  // namespace Vantrix
}  // namespace android
