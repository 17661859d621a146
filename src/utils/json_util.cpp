#include "utils/json_util.h"

#include <memory>
#include <sstream>

#include "os/log.h"

namespace android {
namespace Vantrix {
namespace {

// Building a reader or writer fills a settings object key by key; each thread keeps one of
// each and uses it for every text (a parse starts from a clean state).
Json::CharReader &Reader()
{
    thread_local std::unique_ptr<Json::CharReader> reader(
        Json::CharReaderBuilder().newCharReader());
    return *reader;
}

Json::StreamWriter &Writer()
{
    thread_local std::unique_ptr<Json::StreamWriter> writer([] {
        Json::StreamWriterBuilder builder;
        builder["commentStyle"] = "None";
        builder["indentation"] = "";
        builder["precision"] = 3;
        return builder.newStreamWriter();
    }());
    return *writer;
}

}  // namespace

bool JsonUtil::ConvertStrToJson(const std::string &text, Json::Value &value)
{
    std::string errors;
    bool parsed = ConvertStrToJson(text, value, &errors);
    if (!errors.empty()) {
        ALOGE("%s json convert failed %s", __func__, errors.c_str());
    }
    return parsed;
}

bool JsonUtil::ConvertStrToJson(const std::string &text, Json::Value &value, std::string *errors)
{
    errors->clear();
    bool parsed = false;
    try {
        parsed = Reader().parse(text.data(), text.data() + text.size(), &value, errors);
    } catch (const std::exception &e) {
        // jsoncpp throws on nesting deeper than its stack limit.
        *errors = e.what();
        parsed = false;
    }
    return parsed && errors->empty();
}

bool JsonUtil::ConvertMapToJson(const std::map<std::string, std::string> &map, Json::Value &value)
{
    if (map.empty()) {
        return false;
    }
    try {
        if (!value.isObject() && !value.isNull()) {
            ALOGE("%s json value is not an object", __func__);
            return false;
        }
        for (const auto &entry : map) {
            value[entry.first] = entry.second;
        }
    } catch (const std::exception &e) {
        ALOGE("%s json convert failed %s", __func__, e.what());
        return false;
    }
    return true;
}

std::string JsonUtil::ConvertJsonToStr(const Json::Value &value)
{
    try {
        std::ostringstream text;
        Writer().write(value, &text);
        return text.str();
    } catch (const std::exception &e) {
        ALOGE("%s json write failed %s", __func__, e.what());
        return std::string();
    }
}

}  // namespace Vantrix
}  // namespace android
