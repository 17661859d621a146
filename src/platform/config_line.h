// The three line forms of the plugin configuration file, matched by hand: a header
// "(plugins|pipelines|pipelinetriggers)\s*:\s*(\d+)", a plugin entry
// "([^\[]+)\[([^\[:]*):?([^:]*)\]\s*:(\d+)\s+(dynamic|static)" and a pipeline or trigger entry
// "(\S+)\s*:(.+)", each searched anywhere in the line. Each finds exactly the groups that the
// ECMAScript expression finds (leftmost match, greedy groups), in time linear in the line:
// the standard library's matcher backtracks, and a line of a few hundred bytes could hold the
// start-up for seconds. Stateless; any thread.
#ifndef VANTRIX_PLATFORM_CONFIG_LINE_H
#define VANTRIX_PLATFORM_CONFIG_LINE_H

#include <string>
#include <vector>

namespace android {
namespace Vantrix {

class ConfigLine {
  public:
    // On a match, `groups` holds the whole match and then each group, as std::smatch does.
    static bool MatchHeader(const std::string &line, std::vector<std::string> &groups);
    static bool MatchPlugin(const std::string &line, std::vector<std::string> &groups);
    static bool MatchPipeline(const std::string &line, std::vector<std::string> &groups);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_CONFIG_LINE_H
