/*
 * Looks up the definition of one event number in an XML file by searching the raw text for the
 * event's opening tag, then reading that element line by line. BeginLookup prepares mCurrent,
 * mFound and mNeedle; OnProcess finds the element and feeds its attributes through OnStartElement
 * into mCurrent. Definitions that were found are cached by number, while numbers without one are
 * remembered together with the identity of the file that lacked them. Both lookups hold mLock
 * throughout, because the three lookup fields carry the state of a single search into the
 * callbacks.
 */
#include "config/event_xml_parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "os/log.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr std::string_view kEventEnd = "</Event>";
constexpr std::string_view kParamMark = "<Param";

// \s of the attribute pattern: blank, tab, line feed, vertical tab, form feed, return.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// '.' of the pattern matches anything but a line terminator.
bool IsLineTerminator(char c)
{
    return c == '\n' || c == '\r';
}

// A missing attribute and an empty one look the same to the callers, which then fall back to their
// defaults.
std::string GetAttr(const XmlParser::Attributes &attributes, const std::string &key)
{
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
}

// For each index i of `line`, the first index at or after i holding a character of the kind
// asked for, or line.size() when there is none.
template <typename Pred>
std::vector<size_t> NextOf(std::string_view line, Pred pred)
{
    // One entry more than the line has characters, so that next[i + 1] exists for the last one and
    // looking up line.size() is valid. Filled backwards in one sweep: for quotes in a"b" the
    // entries are 1, 1, 3, 3, 4.
    std::vector<size_t> next(line.size() + 1, line.size());
    for (size_t i = line.size(); i-- > 0;) {
        next[i] = pred(line[i]) ? i : next[i + 1];
    }
    return next;
}

// The coarse monotonic clock: the undefined-id check reads it on every lookup, and a
// resolution of a few milliseconds is plenty for a one-second recheck.
uint64_t CoarseMonotonicNs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t ToNs(const struct timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

bool EventXmlParser::FileIdentity::operator==(const FileIdentity &other) const
{
    // ctimeNs is compared as well because it moves even when a writer restores the old size and
    // modification time.
    return exists == other.exists && dev == other.dev && ino == other.ino && size == other.size &&
           mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs;
}

EventXmlParser::FileIdentity EventXmlParser::IdentityOf(const std::string &path)
{
    FileIdentity identity;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Whatever made stat fail, the result is the default identity, so a file that appears
        // later compares as different.
        return identity;
    }
    identity.exists = true;
    identity.dev = st.st_dev;
    identity.ino = st.st_ino;
    identity.size = st.st_size;
    identity.mtimeNs = ToNs(st.st_mtim);
    identity.ctimeNs = ToNs(st.st_ctim);
    return identity;
}

sp<EventXmlParser> EventXmlParser::getInstance()
{
    static sp<EventXmlParser> instance = new EventXmlParser();
    return instance;
}

EventXmlParser::EventXmlParser() : XmlParser(kFileName) {}

EventXmlParser::~EventXmlParser() = default;

// Adds to `attributes` each name="value" found on the line; a name that occurs twice keeps its
// last value. In <Event id="5" FaultLevel="GENERAL"> the run <Event has no =" and is skipped, then
// id gives 5 and FaultLevel gives GENERAL.
void EventXmlParser::CollectAttributes(std::string_view line, Attributes *attributes)
{
    // A match of (\S+)="(.+?)" starts in a run of non-blank characters; the greedy name ends
    // at the last =" of the run after which the lazy value (at least one character, no line
    // terminator) reaches a quote. Whether such an =" works does not depend on where in the
    // run the match starts, so a run either matches from its first character or not at all,
    // and the whole line is read in linear time.
    const size_t size = line.size();
    const std::vector<size_t> nextQuote = NextOf(line, [](char c) { return c == '"'; });
    const std::vector<size_t> nextTerminator = NextOf(line, IsLineTerminator);
    size_t pos = 0;
    while (pos < size) {
        size_t start = pos;
        while (start < size && IsSpace(line[start])) {
            ++start;
        }
        if (start >= size) {
            return;
        }
        size_t runEnd = start;
        while (runEnd < size && !IsSpace(line[runEnd])) {
            ++runEnd;
        }
        size_t matchEnd = std::string_view::npos;
        // Walks back from the end of the run to get the greedy name; stopping above `start` keeps
        // the name at least one character long.
        for (size_t nameEnd = runEnd - 1; nameEnd > start; --nameEnd) {
            if (line[nameEnd] != '=' || nameEnd + 1 >= size || line[nameEnd + 1] != '"') {
                continue;
            }
            size_t valueStart = nameEnd + 2;
            // Keeps the index valueStart + 1 within the size + 1 entries of nextQuote, for
            // instance when the line ends right after the opening quote.
            if (valueStart + 1 > size) {
                continue;
            }
            size_t quote = nextQuote[valueStart + 1];
            if (quote >= size || nextTerminator[valueStart] < quote) {
                continue;
            }
            (*attributes)[std::string(line.substr(start, nameEnd - start))] =
                std::string(line.substr(valueStart, quote - valueStart));
            matchEnd = quote + 1;
            break;
        }
        // A value may hold blanks, so a match can end beyond runEnd: for name="two words" the run
        // stops after two, yet reading goes on after the closing quote. Without a match the whole
        // run is skipped.
        pos = matchEnd != std::string_view::npos ? matchEnd : runEnd;
    }
}

sp<EventInfoConfig> EventXmlParser::GetEventInfoConfig(const std::string &dir, uint32_t id)
{
    MutexLock lock(mLock);
    auto cached = mCache.find(id);
    if (cached != mCache.end()) {
        return cached->second;
    }
    if (IsKnownUndefined(dir, id)) {
        return nullptr;
    }
    // Taken before the scan: a file changed meanwhile then differs from what is remembered.
    const std::string path = dir + GetFileName();
    const FileIdentity file = IdentityOf(path);
    // The remembered numbers all describe one file. They are dropped here if that file has changed
    // since its last check, or the new number would be filed under the old identity.
    if (!mUndefined.empty() && (dir != mUndefinedDir || file != mUndefinedFile)) {
        ForgetUndefined();
    }
    BeginLookup(id);
    // Only the order of load times matters, so a clock that never jumps back serves.
    uint64_t startNs = TimeUtil::GetNanoSecondSinceSystemStart();

    // A failed read says nothing about the number, so it is not remembered as undefined and the
    // next lookup reads again.
    if (ParserXmlFile(path, false) != 0) {
        ALOGW("%s upload failed, %s, %s", __func__, dir.c_str(), GetFileName().c_str());
        mCurrent.clear();
        return nullptr;
    }
    sp<EventInfoConfig> result;
    if (mFound) {
        uint64_t elapsedUs = (TimeUtil::GetNanoSecondSinceSystemStart() - startNs) / 1000;
        // Set before the definition is cached, because later evictions compare this time.
        mCurrent->loadTimeUs = static_cast<int32_t>(static_cast<uint32_t>(elapsedUs));
        SaveEventInfo(id);
        result = mCurrent;
    } else {
        RememberUndefined(dir, file, id);
    }
    // Drops only the reader's own reference; a definition that was found lives on in the cache and
    // with the caller.
    mCurrent.clear();
    return result;
}

// Searches text already in memory with the same callbacks, but neither consults nor fills the
// cache or the undefined numbers.
sp<EventInfoConfig> EventXmlParser::ReadEventInfoConfig(std::string_view text, uint32_t id)
{
    MutexLock lock(mLock);
    BeginLookup(id);
    ParserXmlText(text);
    sp<EventInfoConfig> result = mFound ? mCurrent : nullptr;
    mCurrent.clear();
    return result;
}

void EventXmlParser::BeginLookup(uint32_t id)
{
    mCurrent = new EventInfoConfig(id);
    mFound = false;
    // The closing quote is part of the needle, so a search for 12 does not stop at 123. The tag
    // has to be written just like this, with id as its first attribute.
    mNeedle = "<Event id=\"" + std::to_string(id) + "\"";
}

bool EventXmlParser::IsKnownUndefined(const std::string &dir, uint32_t id)
{
    if (mUndefined.empty()) {
        return false;
    }
    if (dir != mUndefinedDir) {
        ForgetUndefined();  // another folder's file: what was remembered says nothing of it
        return false;
    }
    uint64_t now = CoarseMonotonicNs();
    // The file is examined at most once per interval; in between, a remembered number is answered
    // without touching the file system. The clock never runs backwards, so the unsigned difference
    // cannot wrap.
    if (now - mUndefinedCheckedNs >= mUndefinedRecheckNs) {
        mUndefinedCheckedNs = now;
        if (IdentityOf(dir + GetFileName()) != mUndefinedFile) {
            ForgetUndefined();
            return false;
        }
    }
    return mUndefined.count(id) != 0;
}

void EventXmlParser::RememberUndefined(const std::string &dir, const FileIdentity &file,
                                       uint32_t id)
{
    // Folder, identity and check time are recorded with the first number only. Later ones join
    // them, which holds because GetEventInfoConfig empties the set whenever either differs.
    if (mUndefined.empty()) {
        mUndefinedDir = dir;
        mUndefinedFile = file;
        mUndefinedCheckedNs = CoarseMonotonicNs();
    }
    // A number already present must not enter mUndefinedOrder twice, or evicting one copy would
    // leave the set and the queue out of step.
    if (!mUndefined.insert(id).second) {
        return;
    }
    mUndefinedOrder.push_back(id);
    // The number remembered longest gives way, whether or not it was asked for recently.
    if (mUndefinedOrder.size() > kMaxUndefinedEvents) {
        mUndefined.erase(mUndefinedOrder.front());
        mUndefinedOrder.pop_front();
    }
}

// mUndefinedCheckedNs may keep its old value: it is not read while the set is empty, and the first
// number remembered sets it anew.
void EventXmlParser::ForgetUndefined()
{
    mUndefined.clear();
    mUndefinedOrder.clear();
    mUndefinedDir.clear();
    mUndefinedFile = FileIdentity();
}

bool EventXmlParser::IsMatch(const std::string &name)
{
    return name == "Event";
}

// Returns false while the tag or its end is still missing from the text, and true once the element
// has been handled.
bool EventXmlParser::OnProcess(std::string_view text)
{
    if (!mCurrent || mNeedle.empty()) {
        return true;
    }
    // A string_view need not end in a null character, so the search is bounded by length.
    const void *hit = memmem(text.data(), text.size(), mNeedle.data(), mNeedle.size());
    if (hit == nullptr) {
        return false;
    }
    size_t start = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
    size_t end = text.find(kEventEnd, start);
    if (end == std::string_view::npos) {
        return false;  // the next window, which starts with this block, holds both
    }
    std::string_view element = text.substr(start, end - start);
    // The element is read line by line, with the Event tag and each Param on a line of their own.
    // The name switches to Param at the first <Param and stays so: an Event line followed by two
    // Param lines makes three calls.
    std::string elementName = "Event";
    size_t pos = 0;
    while (pos < element.size()) {
        size_t lineEnd = element.find('\n', pos);
        if (lineEnd == std::string_view::npos) {
            lineEnd = element.size();
        }
        // Only blanks are trimmed; a tab or a carriage return left on the line counts as space in
        // CollectAttributes.
        std::string line =
            StringUtil::TrimStr(std::string(element.substr(pos, lineEnd - pos)), ' ');
        pos = lineEnd + 1;
        if (line.empty()) {
            continue;
        }
        if (line.find(kParamMark) != std::string::npos) {
            elementName = "Param";
        }
        Attributes attributes;
        CollectAttributes(line, &attributes);
        if (!attributes.empty()) {
            OnStartElement(elementName, attributes);
        }
    }
    return true;
}

void EventXmlParser::OnStartElement(const std::string &name, const Attributes &attributes)
{
    if (name == "Event") {
        SetStart();
        InitEventInfoConfig(attributes);
    } else if (name == "Param" && IsStart()) {
        // Relies on the Event line having come first, since a parameter may inherit the event's
        // privacy level.
        AddEventParamInfoCfg(attributes);
    }
}

void EventXmlParser::OnEndElement(const std::string &name)
{
    if (name == "Event") {
        SetFinish();
    }
}

void EventXmlParser::InitEventInfoConfig(Attributes attributes)
{
    if (!mCurrent) {
        return;
    }
    // Reaching the Event tag is enough to count as found, even if it has no parameters.
    mFound = true;
    mCurrent->faultLevel = EventUtil::GetFaultLevel(GetAttr(attributes, "FaultLevel"));
    std::string faultType = GetAttr(attributes, "FaultType");
    if (faultType == "FAULT") {
        mCurrent->faultType = 2;
    } else if (faultType == "STATICS") {
        mCurrent->faultType = 3;
    } else {
        mCurrent->faultType = 0;
    }
    mCurrent->privacyLevel = EventUtil::GetPrivacyLevel(GetAttr(attributes, "PrivacyLevel"));
    // Pieces may come in any order, and what is not mentioned keeps its present value.
    // Extend="E:30|V:1" sets expire to 30 and visible to 1 and leaves subscribe alone; the + 2
    // steps over the letter and colon.
    std::string extend = GetAttr(attributes, "Extend");
    if (extend.empty()) {
        return;
    }
    for (const auto &piece : StringUtil::SplitStr(extend, '|')) {
        size_t pos = piece.find("E:");
        if (pos != std::string::npos) {
            mCurrent->expire = StringUtil::ConvertInt(piece.substr(pos + 2));
        }
        pos = piece.find("S:");
        if (pos != std::string::npos) {
            mCurrent->subscribe = StringUtil::ConvertInt(piece.substr(pos + 2));
        }
        pos = piece.find("V:");
        if (pos != std::string::npos) {
            mCurrent->visible = StringUtil::ConvertInt(piece.substr(pos + 2));
        }
    }
}

void EventXmlParser::AddEventParamInfoCfg(Attributes attributes)
{
    if (!mCurrent) {
        return;
    }
    EventInfoConfig::ParamInfoConfig param;
    param.id = StringUtil::ConvertUInt(GetAttr(attributes, "id"));
    param.len = StringUtil::ConvertUInt(GetAttr(attributes, "len"));
    param.arrLen = StringUtil::ConvertUInt(GetAttr(attributes, "arrLen"));
    param.classID = StringUtil::ConvertUInt(GetAttr(attributes, "classID"));
    param.type = GetParamType(GetAttr(attributes, "type"));
    std::string privacy = GetAttr(attributes, "PrivacyLevel");
    // Only an absent or empty level inherits. In an L2 event a Param without one gets L2, while an
    // unknown word such as "L9" gives PRIVACY_LEVEL_UNKNOWN.
    param.privacyLevel =
        privacy.empty() ? mCurrent->privacyLevel : EventUtil::GetPrivacyLevel(privacy);
    param.name = GetAttr(attributes, "name");
    param.defVal = GetAttr(attributes, "defVal");
    mCurrent->params.push_back(param);
}

ParamType EventXmlParser::GetParamType(const std::string &text)
{
    static const std::map<std::string, ParamType> kTypes = {
        {"string", PARAM_TYPE_STRING}, {"bool", PARAM_TYPE_BOOL},   {"short", PARAM_TYPE_SHORT},
        {"int", PARAM_TYPE_INT},       {"float", PARAM_TYPE_FLOAT}, {"long", PARAM_TYPE_LONG},
        {"class", PARAM_TYPE_CLASS},
    };
    auto it = kTypes.find(text);
    // Names are matched exactly, so "Int" or a missing type is PARAM_TYPE_UNKNOWN; the parameter
    // is still kept.
    return it == kTypes.end() ? PARAM_TYPE_UNKNOWN : it->second;
}

// Called only after a cache miss under the same lock, so the number is new and a full cache has to
// give up an entry: the one that was quickest to load.
void EventXmlParser::SaveEventInfo(uint32_t id)
{
    if (mCache.size() >= kMaxCachedEvents) {
        auto cheapest = mCache.begin();
        for (auto it = mCache.begin(); it != mCache.end(); ++it) {
            if (it->second->loadTimeUs < cheapest->second->loadTimeUs) {
                cheapest = it;
            }
        }
        mCache.erase(cheapest);
    }
    mCache[id] = mCurrent;
}

std::vector<uint32_t> EventXmlParser::CachedIds()
{
    MutexLock lock(mLock);
    std::vector<uint32_t> ids;
    for (const auto &entry : mCache) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::vector<uint32_t> EventXmlParser::UndefinedIds()
{
    MutexLock lock(mLock);
    std::vector<uint32_t> ids(mUndefined.begin(), mUndefined.end());
    // Sorted so that the result does not depend on the order in which the set is walked.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void EventXmlParser::ClearCacheForTesting()
{
    MutexLock lock(mLock);
    mCache.clear();
    ForgetUndefined();
}

void EventXmlParser::SetUndefinedRecheckIntervalForTesting(uint64_t ns)
{
    MutexLock lock(mLock);
    // With 0 the elapsed time always reaches the interval, so each lookup that consults the
    // remembered numbers checks the file again.
    mUndefinedRecheckNs = ns;
}

}  // namespace Vantrix
}  // namespace android
