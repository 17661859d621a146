// Reads the plugin configuration file into the plugin and pipeline lists from which the
// platform builds the daemon. Used by the start-up thread only.
#ifndef VANTRIX_PLATFORM_CONFIG_H
#define VANTRIX_PLATFORM_CONFIG_H

#include <cstdint>
#include <list>
#include <string>

namespace android {
namespace Vantrix {

// Longer lines are refused before they reach the regular expressions: no configuration
// line needs more, and the standard library's matcher recurses once per character.
inline constexpr size_t kMaxConfigLineLength = 4096;

class Config {
  public:
    struct PluginInfo {
        bool isStatic = false;
        bool isEventSource = false;
        int32_t loadDelay = 0;
        std::string name;
        std::string threadType;
        std::string threadName;
        std::list<std::string> pipelines;
        // Lines (1-based) of the entry and of the trigger that names it, for reports.
        size_t line = 0;
        size_t triggerLine = 0;
    };
    struct PipelineInfo {
        std::string name;
        std::list<std::string> plugins;
        size_t line = 0;  // of the entry, for reports
    };
    // Why Parse stopped, for tools that report on the file: the line (0 when the file
    // cannot be opened) and the reason in words.
    struct ParseError {
        size_t line = 0;
        std::string reason;
    };

    explicit Config(const std::string &path);
    Config(const Config &other) = default;
    Config &operator=(const Config &other) = default;
    ~Config();

    // True when the whole file was read without a rejected line. Entries read before a
    // rejected line stay in the lists.
    bool Parse();
    const std::list<PluginInfo> &GetPluginInfoList() const { return pluginInfoList; }
    const std::list<PipelineInfo> &GetPipelineInfoList() const { return pipelineInfoList; }
    const std::string &GetPath() const { return path; }
    // Empty reason after a Parse that succeeded.
    const ParseError &GetParseError() const { return parseError; }

  private:
    bool ParsePlugin(const std::string &line);
    bool ParsePipeline(const std::string &line);
    bool ParsePipelineTrigger(const std::string &line);
    PluginInfo *FindPlugin(const std::string &name);
    bool HasPipeline(const std::string &name) const;
    bool Reject(const std::string &reason);

    std::string path;
    size_t lineNumber = 0;  // of the line being read
    ParseError parseError;
    std::list<PipelineInfo> pipelineInfoList;
    std::list<PluginInfo> pluginInfoList;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_CONFIG_H
