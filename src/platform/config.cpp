/*
 * Reads the configuration as counted sections: a header gives a kind and a number N, and the next
 * N non-blank lines are entries of that kind. Parse trims each line and hands it to the parser of
 * the current section, which matches it, checks the names it uses and stores the result in the
 * lists. Names are looked up in what has been read so far, so plugins come before the pipelines
 * that hold them, and pipelines before the triggers that name them. The first failure goes through
 * Reject, which records line and reason, and ends the parse.
 */
#include "platform/config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "os/log.h"
#include "platform/config_line.h"
#include "utils/rule_file.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Looks for one line form; overlong lines never match.
bool Search(const std::string &line,
            bool (*matcher)(const std::string &, std::vector<std::string> &),
            std::vector<std::string> &match)
{
    return line.size() <= kMaxConfigLineLength && matcher(line, match);
}

// The digits of a count or delay; values beyond the int range are clamped.
int32_t DigitsToInt(const std::string &digits)
{
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call would clamp a good
    // value.
    errno = 0;
    long long value = strtoll(digits.c_str(), nullptr, 10);
    // ERANGE covers only what does not fit a long long; the second test catches the rest, so
    // 3000000000 becomes 2147483647.
    if (errno == ERANGE || value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int32_t>(value);
}

// Splits at every single blank; consecutive blanks give empty names.
std::list<std::string> SplitAtBlanks(const std::string &text)
{
    // "A  B" with two blanks gives A, an empty name and B. Text without a blank gives one piece,
    // so the list is never empty.
    std::list<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t blank = text.find(' ', start);
        if (blank == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

// The reason for a member that names nothing defined above it; an empty name comes from a
// blank after the colon or two blanks in a row.
std::string UndefinedName(const std::string &where, const std::string &kind,
                          const std::string &name)
{
    if (name.empty()) {
        return where + ": empty " + kind + " name (a blank after the colon, or two blanks)";
    }
    return where + " names " + kind + " " + name + ", which is not defined above it";
}

}  // namespace

Config::Config(const std::string &path) : path(path) {}

Config::~Config()
{
    ALOGE("%s config file exit!", __func__);
}

// The pointer leads into the list, where ParsePipelineTrigger changes the entry in place. It stays
// valid while plugins are added, because std::list does not move its elements.
Config::PluginInfo *Config::FindPlugin(const std::string &name)
{
    for (auto &info : pluginInfoList) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

bool Config::HasPipeline(const std::string &name) const
{
    for (const auto &info : pipelineInfoList) {
        if (info.name == name) {
            return true;
        }
    }
    return false;
}

// Returns false in every case, so a parser can record the reason and give up in one statement.
bool Config::Reject(const std::string &reason)
{
    parseError.line = lineNumber;
    parseError.reason = reason;
    return false;
}

// Resets the error and the line count but not the lists, so each read of a file needs a fresh
// Config.
bool Config::Parse()
{
    parseError = ParseError();
    lineNumber = 0;
    // A cloud copy is read from the descriptor that was checked (RuleFile); the plugin
    // configuration is a few lines, far below the loader's limit.
    std::string text;
    if (!RuleFile::Load(path, text)) {
        ALOGE("%s fail to open config file. %s", __func__, path.c_str());
        return Reject("cannot be opened");
    }
    std::string section;
    int32_t expected = 0;
    std::string raw;
    std::istringstream in(text);
    while (std::getline(in, raw)) {
        // Blank lines count too, so the reported number matches the line in the file, though they
        // do not use up an expected entry.
        ++lineNumber;
        std::string line = StringUtil::TrimStr(raw, ' ');
        if (line.empty()) {
            continue;
        }
        // After "plugins:2" the next two non-blank lines go to ParsePlugin and the one after them
        // has to be a header. After a count of 0 the very next line has to be one.
        if (expected > 0) {
            bool accepted = false;
            // A section that is neither plugins nor pipelines is read as triggers, so a further
            // kind let through by MatchHeader would need its own branch here.
            if (section == "plugins") {
                accepted = ParsePlugin(line);
            } else if (section == "pipelines") {
                accepted = ParsePipeline(line);
            } else {
                accepted = ParsePipelineTrigger(line);
            }
            if (!accepted) {
                return false;
            }
            expected--;
            continue;
        }
        std::vector<std::string> match;
        if (!Search(line, ConfigLine::MatchHeader, match)) {
            ALOGE("%s match field failed", __func__);
            return Reject(
                "expected a section header (plugins:N, pipelines:N or "
                "pipelinetriggers:N)");
        }
        section = StringUtil::TrimStr(match[1], ' ');
        expected = DigitsToInt(match[2]);
        ALOGI("%s find field:%s %d", __func__, section.c_str(), expected);
    }
    ALOGI("%s prase config ok", __func__);
    return true;
}

bool Config::ParsePlugin(const std::string &line)
{
    std::vector<std::string> match;
    if (!Search(line, ConfigLine::MatchPlugin, match)) {
        ALOGW("%s no match plugin expression found", __func__);
        return Reject("not a plugin entry (NAME[thread:LOOP]:DELAY static)");
    }
    PluginInfo info;
    info.name = match[1];
    info.threadType = match[2];
    info.threadName = match[3];
    if (!info.threadType.empty() && info.threadType != "thread") {
        ALOGW("%s plugin %s thread type %s invalid", __func__, info.name.c_str(),
              info.threadType.c_str());
        return Reject("plugin " + info.name + ": thread type \"" + info.threadType +
                      "\" is not \"thread\"");
    }
    // Both empty means the plugin asks for no loop, both set means it names one. The comparison is
    // true when just one of them is missing.
    if (info.threadType.empty() != info.threadName.empty()) {
        ALOGW("%s plugin %s thread type %s or name %s invalid", __func__, info.name.c_str(),
              info.threadType.c_str(), info.threadName.c_str());
        return Reject("plugin " + info.name + ": a loop needs both \"thread\" and its name");
    }
    // FindPlugin returns the first match, so pipelines and triggers could never reach a second
    // entry of the same name.
    if (FindPlugin(info.name) != nullptr) {
        ALOGW("%s redefine plugin %s", __func__, info.name.c_str());
        return Reject("plugin " + info.name + " is defined twice");
    }
    // For "P[thread:L]:10 static" the groups are P, thread, L, 10 and static. The entry joins the
    // list only after every check, so a rejected line leaves no half-filled plugin behind.
    info.isStatic = match[5] == "static";
    info.line = lineNumber;
    info.loadDelay = DigitsToInt(match[4]);
    pluginInfoList.push_back(info);
    return true;
}

bool Config::ParsePipeline(const std::string &line)
{
    std::vector<std::string> match;
    if (!Search(line, ConfigLine::MatchPipeline, match)) {
        ALOGW("%s Fail to match pipeline expression", __func__);
        return Reject("not a pipeline entry (NAME:PLUGIN PLUGIN...)");
    }
    PipelineInfo info;
    info.name = match[1];
    info.line = lineNumber;
    info.plugins = SplitAtBlanks(match[2]);
    // Every member has to be a known plugin before the pipeline is stored; the first unknown or
    // empty name rejects the whole line.
    for (const auto &member : info.plugins) {
        if (FindPlugin(member) == nullptr) {
            ALOGW("%s pipeline %s include undefine plugin %s", __func__, info.name.c_str(),
                  member.c_str());
            return Reject(UndefinedName("pipeline " + info.name, "plugin", member));
        }
    }
    pipelineInfoList.push_back(info);
    return true;
}

bool Config::ParsePipelineTrigger(const std::string &line)
{
    std::vector<std::string> match;
    // A trigger has the same NAME:LIST form as a pipeline, so the matcher is shared; here the part
    // before the colon is a plugin and the list holds pipelines.
    if (!Search(line, ConfigLine::MatchPipeline, match)) {
        ALOGW("%s Fail to match pipeline trigger expression", __func__);
        return Reject("not a trigger entry (SOURCE:PIPELINE PIPELINE...)");
    }
    std::string source = StringUtil::TrimStr(match[1], ' ');
    PluginInfo *plugin = FindPlugin(source);
    if (plugin == nullptr) {
        ALOGE("%s %s not define in plugins", __func__, source.c_str());
        return Reject("trigger names plugin " + source + ", which is not defined above it");
    }
    // The plugin's own entry is changed before the pipeline names are checked, so it keeps these
    // values even when the line is then rejected. A later trigger for the same plugin replaces the
    // list.
    plugin->isEventSource = true;
    plugin->triggerLine = lineNumber;
    plugin->pipelines = SplitAtBlanks(match[2]);
    for (const auto &name : plugin->pipelines) {
        if (!HasPipeline(name)) {
            ALOGW("%s pipelinetriggers %s include undefine pipeline %s", __func__, source.c_str(),
                  name.c_str());
            return Reject(UndefinedName("trigger of " + source, "pipeline", name));
        }
    }
    ALOGD("%s %s is an event source", __func__, source.c_str());
    return true;
}

}  // namespace Vantrix
}  // namespace android
