/*
 * Turns an event's parameters into a JSON object, checks it against the event's definition and the
 * locale's policy, and puts a rebuilt object in its place. OnEvent drives the sequence:
 * ProcessEvent compares the levels and hands each permitted parameter to CheckParamValid, which
 * supplies defaults and walks arrays, and IsParamValid then converts or drops single values. A
 * class parameter leads back into ProcessEvent under its own number, so the checks are recursive.
 * One CheckScope travels through that recursion and carries the nesting depth, the remaining value
 * budget and the reason for a rejection. The run-mode filter comes last, and "param_list" is
 * replaced only once it has let the event through.
 */
#include "plugins/event_privacy_compliance.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "config/event_filter_info.h"
#include "config/event_xml_parser.h"
#include "config/filter_xml_parser.h"
#include "config/privacy_xml_parser.h"
#include "core/plugin_factory.h"
#include "os/log.h"
#include "utils/dev_info.h"
#include "utils/json_util.h"
#include "utils/rule_file.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {

VANTRIX_REGISTER_PLUGIN(EventPrivacyCompliance);

namespace {

constexpr const char *kPluginName = "EventPrivacyCompliance";
constexpr const char *kPluginVersion = "EventPrivacyCompliance-1.0";
constexpr const char *kLocaleProperty = "ro.product.locale";
// What the policy allows when it says nothing for the device's locale.
constexpr EventUtil::FaultLevel kPresetFaultLevel = EventUtil::FAULT_LEVEL_GENERAL;
constexpr EventUtil::PrivacyLevel kPresetPrivacyLevel = EventUtil::PRIVACY_LEVEL_L1;

// With `append` the name is ignored and `output` must be an array or null, since jsoncpp refuses
// to append to an object; without it `output` must be an object or null. A null becomes the right
// container on its first write.
void WriteChecked(Json::Value &output, const std::string &name, const Json::Value &value,
                  bool append)
{
    if (append) {
        output.append(value);
    } else {
        output[name] = value;
    }
}

// A member of an object by name, or null; never throws for other kinds of value.
const Json::Value *FindMember(const Json::Value &object, const std::string &name)
{
    if (!object.isObject()) {
        return nullptr;
    }
    return object.find(name.data(), name.data() + name.size());
}

// Null counts as no scalar, so a numeric parameter sent as JSON null is dropped instead of being
// converted to 0.
bool IsScalar(const Json::Value &value)
{
    switch (value.type()) {
        case Json::booleanValue:
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
        case Json::stringValue:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Looks the counters up once, so that counting an event later needs no lookup by name. Every
// reason below REJECT_REASON_COUNT gets a slot, for instance "rejected.outOfRange", which is why
// Reject can dereference the array without a null check.
EventPrivacyCompliance::EventPrivacyCompliance()
    : passed(EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, kPluginName, "passed"))
{
    for (int reason = 0; reason < REJECT_REASON_COUNT; ++reason) {
        std::string name =
            std::string("rejected.") + RejectReasonName(static_cast<RejectReason>(reason));
        rejected[reason] =
            &EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, kPluginName, name);
    }
}

// These strings become parts of counter names, so changing one renames its statistic. REJECT_ERROR
// has no case of its own and takes its name from the default branch.
const char *EventPrivacyCompliance::RejectReasonName(RejectReason reason)
{
    switch (reason) {
        case REJECT_OUT_OF_RANGE:
            return "outOfRange";
        case REJECT_NOT_JSON:
            return "notJson";
        case REJECT_NO_PARAM:
            return "noParam";
        case REJECT_UNDEFINED:
            return "undefined";
        case REJECT_FAULT_LEVEL:
            return "faultLevel";
        case REJECT_PRIVACY_LEVEL:
            return "privacyLevel";
        case REJECT_EMPTY:
            return "emptyAfterCheck";
        case REJECT_FILTERED:
            return "filtered";
        default:
            return "error";
    }
}

EVENT_RET EventPrivacyCompliance::Reject(RejectReason reason)
{
    // A value outside the enumeration is counted as an error, which keeps the index inside the
    // array.
    rejected[reason < REJECT_REASON_COUNT ? reason : REJECT_ERROR]->Add();
    return RET_FAIL;
}

EventPrivacyCompliance::~EventPrivacyCompliance() = default;

void EventPrivacyCompliance::OnLoad()
{
    SetName(kPluginName);
    SetVersion(kPluginVersion);
    // ProcessEvent passes this version to every policy lookup, so OnLoad has to run before the
    // first event.
    mVersion = DevInfo::GetOrbaVersion(GetPluginContext());
}

// Both ends are inclusive. A number in the gap between the two ranges passes here and is rejected
// later as undefined unless the definitions contain it.
bool EventPrivacyCompliance::CanProcessEvent(sp<Event> event)
{
    return event != nullptr && event->eventId >= kMinEventId && event->eventId <= kMaxEventId;
}

// ProcessEvent stamps the type and extension values before the empty check and the filter run, so
// an event rejected by either of those already carries them, while its "param_list" is still the
// old one.
EVENT_RET EventPrivacyCompliance::OnEvent(sp<Event> &event)
{
    if (!CanProcessEvent(event)) {
        ALOGE("%s check pipeline config %d", __func__,
              event != nullptr ? static_cast<int>(event->eventId) : 0);
        return Reject(REJECT_OUT_OF_RANGE);
    }
    const uint32_t id = event->eventId;
    try {
        std::string text = event->GetValue(EVENT_KEY_PARAM_LIST);
        ALOGD("%s EventPrivacyCompliance event=%u %s", __func__, id, text.c_str());
        Json::Value input;
        if (!text.empty()) {
            if (!JsonUtil::ConvertStrToJson(text, input)) {
                ALOGI("%s event %u param not json string, %s", __func__, id, text.c_str());
                return Reject(REJECT_NOT_JSON);
            }
        } else {
            // Without a "param_list" the event's separate key-value pairs serve as the parameters;
            // they are turned into the same JSON form so that all later steps see one kind of
            // input.
            std::map<std::string, std::string> pairs = event->GetKeyValuePairs(true);
            if (pairs.empty()) {
                ALOGI("%s event %u have no param", __func__, id);
                return Reject(REJECT_NO_PARAM);
            }
            if (!JsonUtil::ConvertMapToJson(pairs, input)) {
                ALOGI("%s event %u param not json string, %s", __func__, id, text.c_str());
                return Reject(REJECT_NOT_JSON);
            }
            // Only the log line for an empty result uses this text from here on; the checks work
            // on `input`.
            text = JsonUtil::ConvertJsonToStr(input);
        }
        Json::Value output;
        CheckScope scope;
        if (!ProcessEvent(event, input, output, &scope)) {
            ALOGI("%s event %u param compliance process failed", __func__, id);
            return Reject(scope.reason);
        }
        std::string checked = JsonUtil::ConvertJsonToStr(output);
        // `output` starts as a JSON null and becomes an object with the first parameter written,
        // so the text "null" means that nothing was kept.
        if (checked.empty() || checked == "null") {
            ALOGI("%s event %u param is null after compliance, %s", __func__, id, text.c_str());
            return Reject(REJECT_EMPTY);
        }
        // The filter looks at the parameters as they came, not at the checked ones.
        if (IsFilterEvent(event, input)) {
            return Reject(REJECT_FILTERED);
        }
        event->SetValue(EVENT_KEY_PARAM_LIST, std::move(checked));
        passed.Add();
        return RET_CONTINUE;
    } catch (const std::exception &e) {
        // jsoncpp reports unsuitable conversions by throwing; catching here costs only the one
        // event and keeps the exception from reaching the caller.
        ALOGE("%s event %u check failed: %s", __func__, id, e.what());
        return Reject(REJECT_ERROR);
    }
}

// Serves the event itself at depth 0 and each class parameter at a greater depth. True means that
// the levels passed, not that anything was written: parameters that fail are left out without
// changing the result, and OnEvent detects an empty output itself.
bool EventPrivacyCompliance::ProcessEvent(const sp<Event> &event, const Json::Value &input,
                                          Json::Value &output, CheckScope *scope)
{
    CheckScope fresh;
    if (scope == nullptr) {
        scope = &fresh;
    }
    PluginContext *context = GetPluginContext();
    if (event == nullptr || context == nullptr) {
        // The scope's reason is left at its initial REJECT_ERROR here, so OnEvent counts this case
        // as an error.
        ALOGE("%s no event or no platform", __func__);
        return false;
    }
    const uint32_t id = event->eventId;
    std::string definitionDir = context->GetConfigDir(EventXmlParser::kFileName);
    sp<EventInfoConfig> info = EventXmlParser::getInstance()->GetEventInfoConfig(definitionDir, id);
    if (info == nullptr) {
        ALOGD("%s eventId=%u not found in config", __func__, id);
        // Only the event's own failure may set the reason. A class without a definition merely
        // loses its parameter, and the event can still pass.
        if (scope->depth == 0) {
            scope->reason = REJECT_UNDEFINED;
        }
        return false;
    }

    // The lookup below receives both limits already holding the presets, which are the strictness
    // that applies when the policy has nothing for this locale.
    EventUtil::FaultLevel faultLimit = kPresetFaultLevel;
    EventUtil::PrivacyLevel privacyLimit = kPresetPrivacyLevel;
    std::string locale = context->GetSysProperity(kLocaleProperty, "");
    std::string policyDir = context->GetConfigDir(PrivacyXmlParser::kFileName);
    PrivacyXmlParser::getInstance()->GetPolicyByLocale(policyDir, mVersion, locale, false,
                                                       faultLimit, privacyLimit);
    ALOGD("%s devVersion==%s,faultLevel=%d,prv=%d", __func__, mVersion.c_str(), faultLimit,
          privacyLimit);
    // The two limits work in opposite directions: the fault limit is a minimum and the privacy
    // limit a maximum. A definition exactly at either limit passes.
    if (info->faultLevel < faultLimit) {
        ALOGI("%s eventId=%u,faultLevel=%d,cfg=%d", __func__, id, faultLimit, info->faultLevel);
        if (scope->depth == 0) {
            scope->reason = REJECT_FAULT_LEVEL;
        }
        return false;
    }
    if (privacyLimit < info->privacyLevel) {
        ALOGI("%s eventId=%u,privacy=%d,cfg=%d", __func__, id, privacyLimit, info->privacyLevel);
        if (scope->depth == 0) {
            scope->reason = REJECT_PRIVACY_LEVEL;
        }
        return false;
    }

    // Reached only after both level checks. For a class parameter this and the extension values
    // below go to the temporary event made by CheckClassParamValid and vanish with it.
    event->type = static_cast<uint32_t>(info->faultType);
    for (const ParamInfoConfig &param : info->params) {
        if (param.name.empty()) {
            ALOGD("%s eventId=%u, get para name is null,%d", __func__, id,
                  static_cast<int>(param.id));
            continue;
        }
        // The parameter is skipped before its value is looked at, so neither the input's value nor
        // a default can bring it into the output.
        if (param.privacyLevel > privacyLimit) {
            ALOGD("%s eventId=%u, para level is not compliance,%d:%s", __func__, id,
                  static_cast<int>(param.id), param.name.c_str());
            continue;
        }
        // A parameter that fails is simply left out.
        CheckParamValid(param, input, output, scope);
    }
    event->SetValue(EVENT_KEY_SUBSCRIBE, info->subscribe);
    event->SetValue(EVENT_KEY_EXPIRE, info->expire);
    event->SetValue(EVENT_KEY_VISIBLE, info->visible);
    return true;
}

bool EventPrivacyCompliance::CheckParamValid(const ParamInfoConfig &param, const Json::Value &input,
                                             Json::Value &output, CheckScope *scope)
{
    CheckScope fresh;
    if (scope == nullptr) {
        scope = &fresh;
    }
    if (!input.isObject()) {
        ALOGW("%s paramJson not valid", __func__);
        return false;
    }
    const Json::Value *value = FindMember(input, param.name);
    // Declared outside the branch because `value` may point to it until the end of the method.
    Json::Value defaultValue;
    // Only a missing member takes the default. A member that is present with a JSON null goes on
    // to the type check and is dropped there.
    if (value == nullptr) {
        // No usable default means the parameter is simply absent, which counts as success. Array
        // parameters that are missing end here too, as they cannot have defaults.
        if (!GetDefJsonValue(param, defaultValue)) {
            return true;
        }
        value = &defaultValue;
    }
    // A declared array length of 0 marks a single value; anything else demands an array.
    if (param.arrLen == 0) {
        return IsParamValid(param, *value, output, false, scope);
    }
    if (!value->isArray()) {
        ALOGI("%s remove %s, expect an array", __func__, param.name.c_str());
        return false;
    }
    Json::Value collected(Json::arrayValue);
    uint32_t accepted = 0;
    // Elements that fail do not count towards the length. With arrLen 3 and string type,
    // ["a",7,"b","c","d"] gives ["a","b","c"]: 7 is dropped and "d" is never examined. Failed
    // elements still use up the value budget, which can end the loop early.
    for (Json::ArrayIndex i = 0;
         i < value->size() && accepted < param.arrLen && scope->valuesLeft > 0; ++i) {
        if (IsParamValid(param, (*value)[i], collected, true, scope)) {
            ++accepted;
        }
    }
    // The array is written only when something was accepted, so an empty array never reaches the
    // output.
    if (accepted > 0) {
        output[param.name] = collected;
        return true;
    }
    ALOGI("%s remove %s, arrLen=%u", __func__, param.name.c_str(), value->size());
    return false;
}

bool EventPrivacyCompliance::IsParamValid(const ParamInfoConfig &param, const Json::Value &value,
                                          Json::Value &output, bool append, CheckScope *scope)
{
    CheckScope fresh;
    if (scope == nullptr) {
        scope = &fresh;
    }
    // The budget is shared by all levels of the event. Once it is used up, every further value is
    // dropped, but what was already written stays.
    if (scope->valuesLeft == 0) {
        if (!scope->exhaustedLogged) {
            scope->exhaustedLogged = true;
            ALOGI("%s remove %s, more than %u values", __func__, param.name.c_str(),
                  kMaxCheckedValues);
        }
        return false;
    }
    // Charged before the type check, so rejected values cost as much as accepted ones. A class
    // with three scalar members costs four: one for the class and one for each member.
    --scope->valuesLeft;
    switch (param.type) {
        case PARAM_TYPE_BOOL:
        case PARAM_TYPE_SHORT:
        case PARAM_TYPE_INT:
        case PARAM_TYPE_FLOAT:
        case PARAM_TYPE_LONG: {
            if (!IsScalar(value)) {
                break;
            }
            Json::Value checked;
            // Array elements keep their JSON type, so true stays true and "12" stays a string; the
            // conversions below apply to single values only.
            if (append) {
                checked = value;
            } else if (value.isString()) {
                // Strings are tested first, so a textual value goes through ConvertInt for all the
                // numeric types and for bool.
                checked = StringUtil::ConvertInt(value.asString());
            } else if (param.type == PARAM_TYPE_BOOL || value.isBool()) {
                // For a bool parameter any non-zero number becomes 1, so 5 is stored as 1. A JSON
                // true sent for a numeric parameter likewise becomes 1.
                checked = value.asBool() ? 1 : 0;
            } else {
                checked = value;
            }
            WriteChecked(output, param.name, checked, append);
            return true;
        }
        case PARAM_TYPE_STRING:
            return CheckStringParamValid(param, value, output, append);
        case PARAM_TYPE_CLASS:
            if (value.isObject()) {
                return CheckClassParamValid(param, value, output, append, scope);
            }
            break;
        default:
            break;
    }
    ALOGI("%s remove %s, not support type %d", __func__, param.name.c_str(),
          static_cast<int>(param.type));
    return false;
}

bool EventPrivacyCompliance::CheckStringParamValid(const ParamInfoConfig &param,
                                                   const Json::Value &value, Json::Value &output,
                                                   bool append)
{
    // Numbers and booleans are not turned into text; the parameter or array element is dropped.
    if (!value.isString()) {
        ALOGD("%s remove %s, expect string type", __func__, param.name.c_str());
        return false;
    }
    // The limit counts bytes, and a declared length of 0 selects the default of 128. Defaults pass
    // through here as well and are cut in the same way.
    size_t limit = param.len != 0 ? param.len : kDefaultStringLen;
    WriteChecked(output, param.name, Json::Value(StringUtil::CutUtf8(value.asString(), limit)),
                 append);
    return true;
}

bool EventPrivacyCompliance::CheckClassParamValid(const ParamInfoConfig &param,
                                                  const Json::Value &value, Json::Value &output,
                                                  bool append, CheckScope *scope)
{
    CheckScope fresh;
    if (scope == nullptr) {
        scope = &fresh;
    }
    // 0 stands for a class parameter without a definition number, so there is nothing to check its
    // members against.
    if (param.classID == 0) {
        ALOGD("%s class %s id must not 0", __func__, param.name.c_str());
        return false;
    }
    // The event's own parameters are checked at depth 0, so a class 16 levels down is entered from
    // depth 15 and still processed; a class inside that one meets depth 16 and is dropped.
    if (scope->depth >= kMaxClassDepth) {
        if (!scope->tooDeepLogged) {
            scope->tooDeepLogged = true;
            ALOGI("%s class %s nested deeper than %u", __func__, param.name.c_str(),
                  kMaxClassDepth);
        }
        return false;
    }
    // The class is defined in "event.xml" as an event of its own number, and passes the
    // same checks as an event.
    sp<Event> classEvent(new Event(kPluginName));
    // The number goes straight to ProcessEvent and skips CanProcessEvent, so a class may be
    // numbered outside the event range.
    classEvent->eventId = param.classID;
    Json::Value checked;
    // Raised for the nested call so that its failures leave the event's reason alone, and lowered
    // afterwards so that sibling parameters start from the same depth. An exception skips the
    // decrement, but it also ends the check of the whole event in OnEvent.
    ++scope->depth;
    bool passed = ProcessEvent(classEvent, value, checked, scope);
    --scope->depth;
    if (passed) {
        WriteChecked(output, param.name, checked, append);
    }
    return passed;
}

// The result is not final: CheckParamValid sends it through IsParamValid like a value from the
// input, so each type is prepared for the conversion waiting there.
bool EventPrivacyCompliance::GetDefJsonValue(const ParamInfoConfig &param, Json::Value &value)
{
    if (param.defVal.empty()) {
        ALOGD("%s not include %s", __func__, param.name.c_str());
        return false;
    }
    if (param.arrLen != 0) {
        ALOGI("%s not include %s, def not support array", __func__, param.name.c_str());
        return false;
    }
    switch (param.type) {
        case PARAM_TYPE_STRING:
        case PARAM_TYPE_SHORT:
        case PARAM_TYPE_INT:
        case PARAM_TYPE_LONG:
            // Integer defaults stay text here; IsParamValid converts them with ConvertInt.
            value = param.defVal;
            return true;
        case PARAM_TYPE_BOOL:
            // The words must be translated here, because as text they would reach ConvertInt
            // instead of becoming 0 or 1.
            if (param.defVal == "false") {
                value = 0;
            } else if (param.defVal == "true") {
                value = 1;
            } else {
                value = StringUtil::ConvertInt(param.defVal);
            }
            return true;
        case PARAM_TYPE_FLOAT:
            // Converted here because a text such as "0.5" would otherwise go through the integer
            // conversion. Text that is no number gives 0.
            value = static_cast<double>(strtof(param.defVal.c_str(), nullptr));
            return true;
        default:
            ALOGI("%s not include %s, def not support type %d", __func__, param.name.c_str(),
                  static_cast<int>(param.type));
            return false;
    }
}

// Without a path, a filter file or an entry for this event number, nothing is filtered and the
// event goes on.
bool EventPrivacyCompliance::IsFilterEvent(const sp<Event> &event, const Json::Value &input)
{
    std::string mode;
    std::string path;
    DevInfo::GetRunMode(GetPluginContext(), mode, path);
    if (path.empty()) {
        return false;
    }
    // A filter file in a cloud folder that is refused (a link, a pipe) counts as missing.
    if (!RuleFile::Exists(path)) {
        ALOGD("%s filepath %s not exist", __func__, path.c_str());
        return false;
    }
    sp<FilterXmlParser> parser(new FilterXmlParser());
    sp<EventFilterInfo> filter = parser->GetFilterConfig(mode, path, event->eventId);
    if (filter == nullptr) {
        ALOGE("%s filepath %s event %u not exist", __func__, path.c_str(), event->eventId);
        return false;
    }
    // The white list wins when both flags are set, and the black list is then not consulted.
    if (filter->isWhite) {
        return !IsInFilterList(filter->whiteList, input);
    }
    if (filter->isBlack) {
        return IsInFilterList(filter->blackList, input);
    }
    return false;
}

// A single match in any listed parameter is enough; they need not all match. With "b,c" listed for
// a parameter, the input value "c" matches.
bool EventPrivacyCompliance::IsInFilterList(const std::map<std::string, std::string> &list,
                                            const Json::Value &input)
{
    if (list.empty() || !input.isObject()) {
        // The same answer has opposite effects in IsFilterEvent: an empty white list lets every
        // event through, while an empty black list rejects every one.
        return true;
    }
    for (const auto &[name, values] : list) {
        const Json::Value *member = FindMember(input, name);
        // Arrays and objects are passed over because jsoncpp's asString throws for them, which
        // would reject the whole event as an error.
        if (member == nullptr || member->isArray() || member->isObject()) {
            continue;
        }
        // Numbers and booleans are compared by their text, so an input of 5 matches a listed "5"
        // and true matches "true".
        const std::string text = member->asString();
        for (const std::string &piece : StringUtil::SplitStr(values, ',')) {
            if (piece == text) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace Vantrix
}  // namespace android
