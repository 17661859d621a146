#include "utils/json_util.h"

#include <memory>
#include <sstream>
#include <string_view>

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

// Real numbers are written with this many significant digits.
constexpr unsigned kRealDigits = 3;

Json::StreamWriter &Writer()
{
    thread_local std::unique_ptr<Json::StreamWriter> writer([] {
        Json::StreamWriterBuilder builder;
        builder["commentStyle"] = "None";
        builder["indentation"] = "";
        builder["precision"] = kRealDigits;
        return builder.newStreamWriter();
    }());
    return *writer;
}

// jsoncpp's text of a value, for what the writer below leaves to it.
void AppendWithJsoncpp(const Json::Value &value, std::string &out)
{
    std::ostringstream text;
    Writer().write(value, &text);
    out += text.str();
}

// True when jsoncpp writes the string between quotes as it is: printable ASCII without a
// quote or a backslash.
bool IsPlain(std::string_view text)
{
    for (char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

void Quote(std::string_view text, std::string &out)
{
    if (IsPlain(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        // Escapes and characters beyond ASCII are jsoncpp's to write.
        AppendWithJsoncpp(Json::Value(text.data(), text.data() + text.size()), out);
    }
}

// Writes what jsoncpp's stream writer with the settings above writes, byte for byte, without
// its stream: on the daemon's busiest road every event's parameters and information line
// are written, and the stream and its child-value buffers cost more than the text.
void AppendValue(const Json::Value &value, std::string &out)
{
    switch (value.type()) {
        case Json::nullValue:
            out += "null";
            return;
        case Json::intValue:
            out += std::to_string(value.asLargestInt());
            return;
        case Json::uintValue:
            out += std::to_string(value.asLargestUInt());
            return;
        case Json::realValue:
            out += Json::valueToString(value.asDouble(), kRealDigits,
                                       Json::PrecisionType::significantDigits);
            return;
        case Json::booleanValue:
            out += value.asBool() ? "true" : "false";
            return;
        case Json::stringValue: {
            const char *begin = nullptr;
            const char *end = nullptr;
            value.getString(&begin, &end);
            Quote(std::string_view(begin, static_cast<size_t>(end - begin)), out);
            return;
        }
        case Json::arrayValue: {
            out += '[';
            for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                AppendValue(value[i], out);
            }
            out += ']';
            return;
        }
        case Json::objectValue: {
            out += '{';
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it != value.begin()) {
                    out += ',';
                }
                const char *end = nullptr;
                const char *name = it.memberName(&end);
                Quote(std::string_view(name, static_cast<size_t>(end - name)), out);
                out += ':';
                AppendValue(*it, out);
            }
            out += '}';
            return;
        }
    }
}

// Deeper texts are left to the reader, whose own limit lies far beyond.
constexpr int kMaxWrittenDepth = 64;
// Integers of at most this many digits fit a 64-bit integer whatever their digits, and are
// written back as they are.
constexpr size_t kMaxWrittenDigits = 18;

// Reads a string of plain characters at text[pos] and moves past it.
bool ScanPlainString(std::string_view text, size_t &pos, std::string_view &content)
{
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    const size_t begin = ++pos;
    while (pos < text.size() && text[pos] != '"') {
        ++pos;
    }
    if (pos >= text.size()) {
        return false;
    }
    content = text.substr(begin, pos - begin);
    ++pos;
    return IsPlain(content);
}

bool ScanLiteral(std::string_view text, size_t &pos, std::string_view literal)
{
    if (text.substr(pos, literal.size()) != literal) {
        return false;
    }
    pos += literal.size();
    return true;
}

// Reads one value at text[pos] in the form AppendValue writes it, limited to what is sure to
// come back byte for byte, and moves past it.
bool ScanWritten(std::string_view text, size_t &pos, int depth)
{
    if (pos >= text.size() || depth > kMaxWrittenDepth) {
        return false;
    }
    switch (text[pos]) {
        case '{': {
            ++pos;
            if (pos < text.size() && text[pos] == '}') {
                ++pos;
                return true;
            }
            std::string_view previous;
            for (bool first = true;; first = false) {
                std::string_view name;
                // Members come in the order of their names, each name once.
                if (!ScanPlainString(text, pos, name) || (!first && !(previous < name)) ||
                    pos >= text.size() || text[pos] != ':') {
                    return false;
                }
                previous = name;
                ++pos;
                if (!ScanWritten(text, pos, depth + 1) || pos >= text.size()) {
                    return false;
                }
                if (text[pos++] != ',') {
                    return text[pos - 1] == '}';
                }
            }
        }
        case '[': {
            ++pos;
            if (pos < text.size() && text[pos] == ']') {
                ++pos;
                return true;
            }
            while (true) {
                if (!ScanWritten(text, pos, depth + 1) || pos >= text.size()) {
                    return false;
                }
                if (text[pos++] != ',') {
                    return text[pos - 1] == ']';
                }
            }
        }
        case '"': {
            std::string_view content;
            return ScanPlainString(text, pos, content);
        }
        case 't':
            return ScanLiteral(text, pos, "true");
        case 'f':
            return ScanLiteral(text, pos, "false");
        case 'n':
            return ScanLiteral(text, pos, "null");
        default: {
            // An integer without a sign of plus, a leading zero or a negative zero; a fraction
            // or an exponent after it is no separator and fails the caller.
            const bool negative = text[pos] == '-';
            if (negative) {
                ++pos;
            }
            const size_t begin = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                ++pos;
            }
            const size_t digits = pos - begin;
            if (digits == 0 || digits > kMaxWrittenDigits) {
                return false;
            }
            return text[begin] != '0' || (digits == 1 && !negative);
        }
    }
}

}  // namespace

bool JsonUtil::IsWrittenForm(std::string_view text)
{
    size_t pos = 0;
    return ScanWritten(text, pos, 0) && pos == text.size();
}

void JsonUtil::AppendJson(const Json::Value &value, std::string &out)
{
    AppendValue(value, out);
}

void JsonUtil::AppendQuoted(std::string_view text, std::string &out)
{
    Quote(text, out);
}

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
        std::string text;
        AppendValue(value, text);
        return text;
    } catch (const std::exception &e) {
        ALOGE("%s json write failed %s", __func__, e.what());
        return std::string();
    }
}

}  // namespace Vantrix
}  // namespace android
