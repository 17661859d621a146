// The configuration check on a small clean configuration, one broken copy of it per case,
// and the sample phone's configuration in etc/.
#include "configcheck/config_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/plugin_factory.h"
#include "fixtures/config_fixtures.h"
#include "fixtures/temp_dir.h"

namespace {

using android::Vantrix::ConfigChecker;
using android::Vantrix::PluginFactory;
using vantrix_test::TempDir;

// A configuration in which every file is right and everything fits together.
const std::map<std::string, std::string> kClean = {
    {"plugin_config", vantrix_test::kBuiltPluginConfig},
    {"event.xml",
     "<?xml version=\"1.0\"?>\n"
     "<EventConfig>\n"
     "  <Event id=\"901001001\" FaultType=\"FAULT\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\">\n"
     "    <Param id=\"1\" name=\"PackageName\" type=\"string\" len=\"128\"/>\n"
     "    <Param id=\"2\" name=\"Detail\" type=\"class\" classID=\"999900001\"/>\n"
     "  </Event>\n"
     "  <Event id=\"901001002\" FaultType=\"FAULT\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\">\n"
     "    <Param id=\"1\" name=\"PackageName\" type=\"string\" len=\"128\"/>\n"
     "    <Param id=\"2\" name=\"Reason\" type=\"string\" len=\"64\" PrivacyLevel=\"L2\"/>\n"
     "  </Event>\n"
     "  <Event id=\"903001001\" FaultType=\"STATICS\" FaultLevel=\"IMPORTANT\" "
     "PrivacyLevel=\"L1\">\n"
     "    <Param id=\"1\" name=\"Count\" type=\"int\"/>\n"
     "  </Event>\n"
     "  <Event id=\"999900001\" FaultType=\"FAULT\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\">\n"
     "    <Param id=\"1\" name=\"Pid\" type=\"int\"/>\n"
     "  </Event>\n"
     "</EventConfig>\n"},
    {"privacy.xml",
     "<PrivacyPolicy>\n"
     "  <Region locale=\"en-US\" allowEvent=\"GENERAL-GENERAL\" allowPrv=\"L2-L2\"\n"
     "          allowDevEvent=\"INFORMATIVE-GENERAL\" allowDevPrv=\"L3-L3\"/>\n"
     "  <Region locale=\"de-DE\" allowEvent=\"IMPORTANT-GENERAL\" allowPrv=\"L1-L1\"\n"
     "          allowDevEvent=\"GENERAL-GENERAL\" allowDevPrv=\"L2-L2\"/>\n"
     "</PrivacyPolicy>\n"},
    {"event_quota.xml",
     "<EventQuota>\n"
     "  <Stable>\n"
     "    <Summary defDailyCnt=\"200\" defLogCnt=\"10\" defLogSpace=\"300\"/>\n"
     "    <Domain name=\"app\" eventMin=\"901000000\" eventMax=\"901999999\" dailyCnt=\"100\">\n"
     "      <SubDomain eventMin=\"901001000\" eventMax=\"901001999\" maxLogCnt=\"5\"/>\n"
     "    </Domain>\n"
     "    <Domain name=\"kernel\" eventMin=\"903000000\" eventMax=\"903999999\"/>\n"
     "    <Event eventId=\"901001001\" dailyCnt=\"50\"/>\n"
     "  </Stable>\n"
     "  <Dev>\n"
     "    <Summary defDailyCnt=\"500\"/>\n"
     "    <Domain name=\"app\" eventMin=\"901000000\" eventMax=\"901999999\"/>\n"
     "  </Dev>\n"
     "</EventQuota>\n"},
    {"event_upload.xml",
     "<UploadConfig>\n"
     "  <TemplateGroup>\n"
     "    <Template name=\"state\">\n"
     "      <Cmd run=\"uptime\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>\n"
     "    </Template>\n"
     "    <Template name=\"logs\">\n"
     "      <Import template=\"state\"/>\n"
     "      <DynamicPath dir=\"/data/anr\" pattern=\"anr_.*\" FaultLevel=\"GENERAL\" "
     "PrivacyLevel=\"L2\"/>\n"
     "    </Template>\n"
     "  </TemplateGroup>\n"
     "  <Event range=\"901001001-901001002\">\n"
     "    <Import template=\"logs\"/>\n"
     "    <Path path=\"/proc/version\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"/>\n"
     "  </Event>\n"
     "  <Event min=\"903001001\" max=\"903001001\">\n"
     "    <Import template=\"state\"/>\n"
     "  </Event>\n"
     "</UploadConfig>\n"},
    {"log_roots",
     "# where rules collect\n"
     "/data/anr\n"
     "/proc readonly\n"},
    {"cmd_allowlist",
     "uptime\n"
     "dumpsys <word>\n"},
    {"event_filter.xml",
     "<EventFilter>\n"
     "  <TestName-MonkeyTest>\n"
     "    <WhiteList>\n"
     "      <Event min=\"901001001\" max=\"901001002\">\n"
     "        <FilterName paraName=\"PackageName\" value=\"com.a\"/>\n"
     "      </Event>\n"
     "    </WhiteList>\n"
     "    <BlackList>\n"
     "      <Event min=\"900000000\" max=\"999999999\"/>\n"
     "    </BlackList>\n"
     "  </TestName-MonkeyTest>\n"
     "</EventFilter>\n"},
    {"bsp_log_config.json",
     "[\n"
     "  {\"folderName\": \"modem\", \"maxLogNumber\": 5},\n"
     "  {\"folderName\": \"wifi\",\n"
     "   \"children\": [{\"folderName\": \"fw\", \"maxSize\": 1024}]},\n"
     "  {\"folderPath\": \"/sdcard/orbalog/bsp/camera\", \"maxValidDay\": 7}\n"
     "]\n"},
};

// Runs the check on `dir` as "vantrix --check-config DIR" does; the folder is cut from the
// lines so that they read "event.xml:3: ...".
std::vector<std::string> Check(const TempDir &dir)
{
    // The trailing slash is needed because file names are appended directly, here and to what
    // dirFor returns. It also goes with the folder in the cut below, so that a line starts with
    // the bare file name.
    const std::string folder = dir.path() + "/";
    ConfigChecker::Files files;
    files.pluginConfigs.push_back(folder + "plugin_config");
    // Every rule file is looked up in the same folder, so the name passed in is ignored. The
    // lambda holds its own copy of the string and does not depend on this function's local.
    files.dirFor = [folder](const std::string &) { return folder; };
    files.filterFiles.push_back(folder + "event_filter.xml");
    std::vector<std::string> lines = ConfigChecker(files).Run().Lines();
    for (auto &line : lines) {
        // Cuts the folder only where a line begins with it: "/tmp/x/event.xml:3: text" becomes
        // "event.xml:3: text". A folder named later in the line stays, and since it depends on
        // where the temporary folder lies, an expected line for Check cannot spell it out.
        if (line.compare(0, folder.size(), folder) == 0) {
            line.erase(0, folder.size());
        }
    }
    return lines;
}

// Writes all nine files of the clean configuration. Tests call it first and then overwrite or
// delete single files, so that any line in the output can be traced to that one change.
void WriteClean(const TempDir &dir)
{
    for (const auto &[name, text] : kClean) {
        dir.WriteFile(name, text);
    }
}

// The baseline for the cases below: they compare the whole output, so a line caused by the clean
// files would break cases that have nothing to do with it. The fixture passes because its parts
// agree. Parameter Reason has level L2, which region en-US admits; the quota, upload and filter
// entries name or cover defined events; /data/anr and /proc/version lie below the two folders in
// log_roots.
TEST(ConfigCheckerTest, CleanConfigurationHasNoProblem)
{
    TempDir dir;
    WriteClean(dir);
    // Comparing with an empty vector, rather than testing for emptiness, makes a failure print the
    // lines themselves.
    EXPECT_EQ(Check(dir), std::vector<std::string>());
}

struct Edit {
    std::string from;  // replaced once; empty: the whole file becomes `to`
    std::string to;
};

// One broken configuration and the output expected from it. The edits touch a single file, but
// `want` may name others, since the files refer to each other: when event 903001001 cannot be read
// from event.xml, the upload rule for it names an undefined event, and that case expects a line
// from event_upload.xml as well. `file` must be a key of kClean, or the lookup throws.
struct Case {
    const char *name;
    const char *file;
    // An edit with an empty `from` does not delete the file. The case "missing plugin
    // configuration" leaves an empty file in place, and its expected line says that it configures
    // no plugin.
    std::vector<Edit> edits;
    // The whole output; an entry ending in "..." matches any line that starts with the rest.
    std::vector<std::string> want;
};

const Case kCases[] = {
    // The plugin configuration.
    {"trigger naming no pipeline",
     "plugin_config",
     {{"EventRadiator:faultPipeline", "EventRadiator:faultPipe"}},
     {"plugin_config:7: pipeline faultPipeline is fed by no event source",
      "plugin_config:10: trigger of EventRadiator names pipeline faultPipe, which is not "
      "defined above it; the daemon loads only the entries above this line"}},
    {"pipeline naming an undefined plugin",
     "plugin_config",
     {{"dftFaultEvent:EventPrivacyCompliance EventInfoPack",
       "dftFaultEvent:EventPrivacyCompliance EventInfoPak"}},
     {"plugin_config: has no pipeline dftFaultEvent, so the reports that plugins raise are "
      "dropped",
      "plugin_config:7: pipeline faultPipeline is fed by no event source",
      "plugin_config:8: pipeline dftFaultEvent names plugin EventInfoPak, which is not defined "
      "above it; the daemon loads only the entries above this line"}},
    {"header that is none",
     "plugin_config",
     {{"pipelinetriggers:1", "pipelinetrigger:1"}},
     {"plugin_config:7: pipeline faultPipeline is fed by no event source",
      "plugin_config:9: expected a section header (plugins:N, pipelines:N or "
      "pipelinetriggers:N); the daemon loads only the entries above this line"}},
    {"thread type that is not \"thread\"",
     "plugin_config",
     {{"EventInfoPack[thread:infopack]", "EventInfoPack[loop:infopack]"}},
     {"plugin_config: has no pipeline dftFaultEvent, so the reports that plugins raise are "
      "dropped",
      "plugin_config:4: plugin EventInfoPack: thread type \"loop\" is not \"thread\"; the "
      "daemon loads only the entries above this line"}},
    {"plugin defined twice",
     "plugin_config",
     {{"BSPLogManager[thread:bsplog]", "EventRadiator[thread:bsplog]"}},
     {"plugin_config: has no pipeline dftFaultEvent, so the reports that plugins raise are "
      "dropped",
      "plugin_config:5: plugin EventRadiator is defined twice; the daemon loads only the "
      "entries above this line"}},
    {"plugin the factory does not know",
     "plugin_config",
     {{"plugins:4", "plugins:5"},
      {"0 static\npipelines", "0 static\nMystery[thread:m]:0 static\npipelines"}},
     {"plugin_config:6: plugin Mystery is not in this build's plugin factory, so it is never "
      "loaded"}},
    {"dynamic plugin",
     "plugin_config",
     {{"BSPLogManager[thread:bsplog]:0 static", "BSPLogManager[thread:bsplog]:0 dynamic"}},
     {"plugin_config:5: plugin BSPLogManager is dynamic: only static plugins are loaded"}},
    {"source without a loop",
     "plugin_config",
     {{"EventRadiator[thread:radiator]", "EventRadiator[]"}},
     {"plugin_config:10: event source EventRadiator has no loop of its own ([thread:NAME]), so "
      "its reads would block the start-up thread"}},
    {"trigger of a plugin that is no source",
     "plugin_config",
     {{"EventRadiator:faultPipeline", "EventInfoPack:faultPipeline"}},
     {"plugin_config:10: EventInfoPack is not an event source, so its trigger does nothing"}},
    {"delayed plugin in pipelines",
     "plugin_config",
     {{"EventInfoPack[thread:infopack]:0", "EventInfoPack[thread:infopack]:3"}},
     {"plugin_config:7: pipeline faultPipeline: plugin EventInfoPack has a load delay, so the "
      "pipeline is built without it",
      "plugin_config:8: pipeline dftFaultEvent: plugin EventInfoPack has a load delay, so the "
      "pipeline is built without it"}},
    {"missing plugin configuration",
     "plugin_config",
     {{"", ""}},
     {"plugin_config: configures no plugin"}},

    // Event definitions.
    {"malformed event definitions",
     "event.xml",
     {{"</EventConfig>", "</EventConfg>"}},
     {"event.xml:17: malformed XML: ..."}},
    {"parameter of an unknown type",
     "event.xml",
     {{"name=\"Count\" type=\"int\"", "name=\"Count\" type=\"integer\""}},
     {"event.xml:12: parameter Count of event 903001001 has an unknown type \"integer\", so its "
      "values are never kept"}},
    {"string without a length",
     "event.xml",
     {{"name=\"Reason\" type=\"string\" len=\"64\"", "name=\"Reason\" type=\"string\" len=\"0\""}},
     {"event.xml:9: string parameter Reason of event 901001002 has no length (len is 0 or "
      "missing), so its values are cut to 128 bytes"}},
    {"class referring to its own event",
     "event.xml",
     {{"classID=\"999900001\"", "classID=\"901001001\""}},
     {"event.xml:5: class parameter Detail of event 901001001 refers to its own event"}},
    {"classes referring to each other",
     "event.xml",
     {{"name=\"Pid\" type=\"int\"", "name=\"Owner\" type=\"class\" classID=\"901001001\""}},
     {"event.xml:5: class parameter Detail of event 901001001 refers back to event 901001001 "
      "through class 999900001",
      "event.xml:15: class parameter Owner of event 999900001 refers back to event 999900001 "
      "through class 901001001"}},
    {"class that is not defined",
     "event.xml",
     {{"classID=\"999900001\"", "classID=\"999900002\""}},
     {"event.xml:5: class parameter Detail of event 901001001 names class 999900002, which is "
      "not defined in event.xml, so its values are never kept"}},
    {"event without a privacy level",
     "event.xml",
     {{"FaultLevel=\"IMPORTANT\" PrivacyLevel=\"L1\"", "FaultLevel=\"IMPORTANT\""}},
     {"event.xml:11: event 903001001 is kept in no region: fault level IMPORTANT, privacy level "
      "none"}},
    {"parameter above every region's limit",
     "event.xml",
     {{"len=\"64\" PrivacyLevel=\"L2\"", "len=\"64\" PrivacyLevel=\"L4\""}},
     {"event.xml:9: parameter Reason of event 901001002 is kept in no region: privacy level "
      "L4"}},
    {"event the daemon cannot find",
     "event.xml",
     {{"<Event id=\"903001001\" FaultType=\"STATICS\"",
       "<Event FaultType=\"STATICS\" id=\"903001001\""}},
     {"event.xml:11: the daemon cannot read event 903001001: its start tag must begin with "
      "<Event id=\"903001001\" on one line, and </Event> must follow within 4096 bytes",
      "event_upload.xml:15: event 903001001 is not defined in event.xml"}},
    {"event defined twice",
     "event.xml",
     {{"</EventConfig>",
       "  <Event id=\"903001001\" FaultType=\"FAULT\" FaultLevel=\"CRITICAL\" "
       "PrivacyLevel=\"L1\"/>\n</EventConfig>"}},
     {"event.xml:17: event 903001001 is defined again (first at line 11); the daemon reads only "
      "the first"}},
    {"two parameters on one line",
     "event.xml",
     {{"type=\"int\"/>\n  </Event>\n</EventConfig>",
       "type=\"int\"/> <Param id=\"2\" name=\"Tid\" type=\"int\"/>\n  </Event>\n</EventConfig>"}},
     {"event.xml:14: the daemon reads 1 of the 2 parameters of event 999900001: each Param must "
      "stand on a line of its own"}},

    // The privacy policy.
    {"privacy level word the reader does not know",
     "privacy.xml",
     {{"allowPrv=\"L2-L2\"", "allowPrv=\"L2-L5\""}},
     {"privacy.xml:2: Region for locale en-US: \"L5\" in allowPrv is not a privacy level (L1-L4 "
      "or 1-4), so it lets every level through"}},
    {"region without a variant",
     "privacy.xml",
     {{" allowDevPrv=\"L2-L2\"", ""}},
     {"privacy.xml:4: Region for locale de-DE has no allowDevPrv, so internal builds and beta "
      "devices keep the levels of an earlier read"}},
    {"locale twice",
     "privacy.xml",
     {{"locale=\"de-DE\"", "locale=\"en-US\""}},
     {"privacy.xml:4: locale en-US repeats the Region at line 2; only the first is used"}},

    // Quotas.
    {"domains that overlap",
     "event_quota.xml",
     {{"    <Event eventId",
       "    <Domain name=\"apps\" eventMin=\"901500000\" "
       "eventMax=\"902000000\"/>\n    <Event eventId"}},
     {"event_quota.xml:8: domain apps (901500000-902000000) overlaps domain app on "
      "901500000-901999999, where app wins: domains are tried in the order of their names"}},
    {"domain leaving the fault ranges",
     "event_quota.xml",
     {{"eventMax=\"903999999\"", "eventMax=\"1003999999\""}},
     {"event_quota.xml:7: domain kernel (903000000-1003999999) leaves the fault ranges "
      "800000000-888888888 and 900000000-999999999"}},
    {"sub-domain leaving its domain and overlapping another",
     "event_quota.xml",
     {{"maxLogCnt=\"5\"/>",
       "maxLogCnt=\"5\"/>\n      <SubDomain eventMin=\"901001500\" "
       "eventMax=\"902000000\"/>"}},
     {"event_quota.xml:6: sub-domain 901001500-902000000 leaves its domain app "
      "(901000000-901999999)",
      "event_quota.xml:6: sub-domain 901001500-902000000 overlaps the sub-domain at line 5 on "
      "901001500-901001999, which comes first and wins there"}},
    {"quota of an undefined event",
     "event_quota.xml",
     {{"eventId=\"901001001\"", "eventId=\"901001009\""}},
     {"event_quota.xml:8: event 901001009 is not defined in event.xml"}},
    {"summary after a domain",
     "event_quota.xml",
     {{"    <Summary defDailyCnt=\"500\"/>\n    <Domain name=\"app\" eventMin=\"901000000\" "
       "eventMax=\"901999999\"/>\n",
       "    <Domain name=\"app\" eventMin=\"901000000\" eventMax=\"901999999\"/>\n    <Summary "
       "defDailyCnt=\"500\"/>\n"}},
     {"event_quota.xml:12: Summary comes after a Domain, so the domains above it did not get its "
      "defaults"}},
    {"domain without a name and a section missing",
     "event_quota.xml",
     {{"name=\"kernel\" ", ""},
      {"  <Dev>\n    <Summary defDailyCnt=\"500\"/>\n    <Domain "
       "name=\"app\" eventMin=\"901000000\" eventMax=\"901999999\"/>\n"
       "  </Dev>\n",
       ""}},
     {"event_quota.xml: has no Dev section, so internal builds and beta devices get only the "
      "built-in limits",
      "event_quota.xml:7: Domain without a name is ignored"}},

    // Upload rules.
    {"rule no region collects",
     "event_upload.xml",
     {{"FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\"",
       "FaultLevel=\"CRITICAL\" PrivacyLevel=\"L4\""}},
     {"event_upload.xml:13: Path rule (path \"/proc/version\") is collected in no region: no "
      "privacy policy lets FaultLevel CRITICAL with PrivacyLevel L4 through"}},
    {"rule without levels",
     "event_upload.xml",
     {{"<Cmd run=\"uptime\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>",
       "<Cmd run=\"uptime\"/>"}},
     {"event_upload.xml:4: Cmd rule (run \"uptime\") is collected in no region: no privacy "
      "policy lets FaultLevel none with PrivacyLevel none through"}},
    {"import of a template that does not exist, or ends after it",
     "event_upload.xml",
     {{"<Import template=\"state\"/>\n      <DynamicPath",
       "<Import template=\"logs\"/>\n      <DynamicPath"},
      {"    <Import template=\"state\"/>\n  </Event>",
       "    <Import template=\"stat\"/>\n  </Event>"}},
     {"event_upload.xml:7: Import of template \"logs\" imports nothing: no template of that name "
      "ends before it",
      "event_upload.xml:16: Import of template \"stat\" imports nothing: no template of that "
      "name ends before it"}},
    {"event ranges naming nothing defined, covering nothing, or taken",
     "event_upload.xml",
     {{"</UploadConfig>",
       "  <Event range=\"901001003\"/>\n  <Event range=\"901002000-901002999\"/>\n"
       "  <Event min=\"901001001\"/>\n  <Event min=\"901001001\" max=\"901001001\"/>\n"
       "</UploadConfig>"}},
     {"event_upload.xml:18: event 901001003 is not defined in event.xml",
      "event_upload.xml:19: no event of 901002000-901002999 is defined in event.xml",
      "event_upload.xml:20: Event covers no number: it needs min and max, or range",
      "event_upload.xml:21: every event this Event covers is taken by the earlier Event at line "
      "11, so it never applies"}},
    {"rules that collect nothing",
     "event_upload.xml",
     {{"<Path path=", "<Paht path="}, {"pattern=\"anr_.*\" ", ""}},
     {"event_upload.xml:8: DynamicPath rule without pattern collects nothing",
      "event_upload.xml:13: element Paht collects nothing (rules are Path, DynamicPath, Cmd and "
      "Import)"}},

    // Event filters.
    {"white list naming a parameter no event has",
     "event_filter.xml",
     {{"paraName=\"PackageName\"", "paraName=\"Package\""}},
     {"event_filter.xml:4: 2 event(s) of 901001001-901001002 have none of the parameters this "
      "white list names (first: 901001001), so it drops them all",
      "event_filter.xml:5: no event of 901001001-901001002 has parameter Package, so this white "
      "list entry never matches"}},
    {"filter ranges of undefined events",
     "event_filter.xml",
     {{"min=\"901001001\" max=\"901001002\"", "min=\"901001005\" max=\"901001009\""}},
     {"event_filter.xml:4: no event of 901001005-901001009 is defined in event.xml"}},
    {"filter entry outside an Event",
     "event_filter.xml",
     {{"    <BlackList>", "    <FilterName paraName=\"Reason\" value=\"x\"/>\n    <BlackList>"}},
     {"event_filter.xml:8: FilterName outside an Event is ignored"}},

    // What the collector refuses of the upload rules, and the lists that limit them.
    {"path outside the log roots",
     "event_upload.xml",
     {{"/proc/version", "/etc/shadow"}},
     {"event_upload.xml:13: Path rule (path \"/etc/shadow\") is refused: it is not below a log "
      "root of ..."}},
    {"folder that steps up",
     "event_upload.xml",
     {{"dir=\"/data/anr\"", "dir=\"/data/anr/../misc/vantrix\""}},
     {"event_upload.xml:8: DynamicPath rule (dir \"/data/anr/../misc/vantrix\") is refused: it "
      "holds a \".\" or \"..\" name"}},
    {"delete where the root allows none",
     "event_upload.xml",
     {{"<Path path=\"/proc/version\"", "<Path path=\"/proc/version\" option=\"delete\""}},
     {"event_upload.xml:13: Path rule (path \"/proc/version\") is refused: option delete: its "
      "log root /proc allows no deleting (readonly, /proc or /sys), so nothing is deleted"}},
    {"log root line that is none",
     "log_roots",
     {{"/proc readonly", "/proc read-only"}},
     {"log_roots:3: after the folder only the word readonly may follow: the line is ignored",
      "event_upload.xml:13: Path rule (path \"/proc/version\") is refused: it is not below a "
      "log root of ..."}},
    {"relative log root",
     "log_roots",
     {{"/data/anr", "data/anr"}},
     {"log_roots:2: \"data/anr\" is no absolute folder without \".\" or \"..\" names: the line "
      "is ignored",
      "event_upload.xml:8: DynamicPath rule (dir \"/data/anr\") is refused: it is not below a "
      "log root of ..."}},
    {"allow-list entry of an unknown class",
     "cmd_allowlist",
     {{"dumpsys <word>", "dumpsys <file>"}},
     {"cmd_allowlist:2: unknown argument class <file> (the classes are <number> and <word>): "
      "the line is ignored"}},

    // Board-support folders.
    {"folder path outside the log roots",
     "bsp_log_config.json",
     {{"/sdcard/orbalog/bsp/camera", "/data/misc/camera"}},
     {"bsp_log_config.json:5: folder rule \"/data/misc/camera\" is skipped: folderPath "
      "\"/data/misc/camera\" is not a folder below /sdcard/ or /data/orbalog/bsp/"}},
    {"folder path that steps up",
     "bsp_log_config.json",
     {{"/sdcard/orbalog/bsp/camera", "/sdcard/../data/camera"}},
     {"bsp_log_config.json:5: folder rule \"/sdcard/../data/camera\" is skipped: folderPath "
      "\"/sdcard/../data/camera\" holds a \"..\" component"}},
    {"folder name that is no name, and a limit of the wrong kind",
     "bsp_log_config.json",
     {{"\"fw\"", "\"..\""}, {"\"maxLogNumber\": 5", "\"maxLogNumber\": \"5\""}},
     {"bsp_log_config.json:2: folder rule \"modem\" is skipped: maxLogNumber must be a number "
      "from 0 to 4294967295",
      "bsp_log_config.json:4: folder rule \"..\" is skipped: folderName \"..\" must be one "
      "folder name (no \"/\", \".\" or \"..\")"}},
    {"unknown key and children of a child",
     "bsp_log_config.json",
     {{"\"maxLogNumber\": 5", "\"maxLogNumbers\": 5"},
      {"\"maxSize\": 1024", "\"maxSize\": 1024, \"children\": [{\"folderName\": \"x\"}]"}},
     {"bsp_log_config.json:2: unknown key \"maxLogNumbers\" is ignored",
      "bsp_log_config.json:4: children of a child folder are never watched or cleaned"}},
    {"malformed JSON",
     "bsp_log_config.json",
     {{"\"maxLogNumber\": 5},", "\"maxLogNumber\": 5}"}},
     {"bsp_log_config.json:3: malformed JSON: ..."}},
    {"JSON that is no array",
     "bsp_log_config.json",
     {{"", "{\"folderName\": \"modem\"}\n"}},
     {"bsp_log_config.json:1: must hold a JSON array of folder rules; the daemon reads no rule "
      "from it"}},
};

// Compares one printed line with one expected entry, exactly or, if the entry ends in "...", by
// the text before the dots. The short form is for tails that the table leaves open, such as the
// detail after "malformed XML: ". An entry cannot ask for three literal dots at its end, since
// they are taken as this mark.
bool Matches(const std::string &line, const std::string &want)
{
    const std::string dots = "...";
    // The size is tested first because want.size() - 3 would wrap around for a shorter entry, and
    // compare throws when its start lies past the end. An entry of just "..." has a prefix of
    // length 0 and matches any line.
    if (want.size() >= dots.size() &&
        want.compare(want.size() - dots.size(), dots.size(), dots) == 0) {
        // For "event.xml:17: malformed XML: ..." the entry has 32 characters, and the first 29 are
        // compared. A line shorter than that is compared at its own length and comes out unequal.
        return line.compare(0, want.size() - dots.size(), want, 0, want.size() - dots.size()) == 0;
    }
    return line == want;
}

// Gives each case a clean folder of its own, edits one file in memory, writes it over the clean
// copy and runs the check. Number, order and text of the lines must all agree, so an extra message
// fails a case just as a missing one does.
TEST(ConfigCheckerTest, EachBrokenFixtureYieldsItsLines)
{
    for (const Case &c : kCases) {
        TempDir dir;
        WriteClean(dir);
        std::string text = kClean.at(c.file);
        for (const Edit &edit : c.edits) {
            // Has to come before the search, which succeeds at 0 for an empty string: the
            // replacement would then put `to` in front of the clean text instead of in its place.
            // Later edits of the case would work on the new text.
            if (edit.from.empty()) {
                text = edit.to;
                continue;
            }
            size_t at = text.find(edit.from);
            // Catches a table entry that no longer fits the fixture; replace would throw at npos.
            // A failed ASSERT leaves the whole test, so the cases after this one do not run
            // either, and the message names the case and the fragment to look for.
            ASSERT_NE(at, std::string::npos) << c.name << ": " << edit.from;
            text.replace(at, edit.from.size(), edit.to);
        }
        // The other eight files stay as WriteClean left them, so a new line that names one of them
        // comes from how it refers to this file.
        dir.WriteFile(c.file, text);
        std::vector<std::string> got = Check(dir);
        // Equal sizes make the index below valid in both lists, and keep a longer output from
        // passing because its first lines match.
        bool same = got.size() == c.want.size();
        for (size_t i = 0; same && i < got.size(); ++i) {
            same = Matches(got[i], c.want[i]);
        }
        // Collected for the message, as EXPECT_TRUE alone would print just true and false. It
        // lists the full output and not the first difference, since one edit can change several
        // lines. The check below is not fatal, so the remaining cases still run.
        std::string all;
        for (const auto &line : got) {
            all += "\n  " + line;
        }
        EXPECT_TRUE(same) << c.name << ", got:" << all;
    }
}

// Removes five files and expects four lines: the absent cmd_allowlist gets none here. The lines
// come in the checker's order, not in that of the removal, so log_roots stands before
// event_upload.xml. With the upload rules gone as well, no single rule is reported for lack of a
// log root.
TEST(ConfigCheckerTest, MissingRuleFilesAreNamed)
{
    TempDir dir;
    WriteClean(dir);
    for (const char *name : {"event_quota.xml", "event_upload.xml", "bsp_log_config.json",
                             "log_roots", "cmd_allowlist"}) {
        unlink(dir.Sub(name).c_str());
    }
    EXPECT_EQ(Check(dir),
              (std::vector<std::string>{
                  "event_quota.xml: is missing: only the built-in limits apply (200 a day, 10 "
                  "packs, 300 s apart)",
                  "log_roots: is missing: no Path or DynamicPath rule collects anything",
                  "event_upload.xml: is missing: no event collects any log",
                  "bsp_log_config.json: is missing: no board-support log folder is kept within "
                  "limits"}));
}

// Rules read from a cloud folder: their commands must be on the system folder's allow-list,
// which a cloud copy of the list cannot extend; the system copy's commands need no entry.
TEST(ConfigCheckerTest, CommandsOfACloudCopyNeedTheSystemAllowList)
{
    // This folder holds all nine files, the cloud folder just the three written below. Both are
    // plain temporary folders; what makes this one the system folder is the value given to
    // files.systemDir.
    TempDir system;
    WriteClean(system);
    TempDir cloud;
    std::string upload = kClean.at("event_upload.xml");
    upload.replace(upload.find("<Cmd run=\"uptime\""), 17, "<Cmd run=\"sh -c id\"");
    cloud.WriteFile("event_upload.xml", upload);
    // The cloud list admits exactly the command that the cloud rule runs. If it were consulted,
    // the rule would pass and the refusal expected below would be missing.
    cloud.WriteFile("cmd_allowlist", "sh -c id\n");
    cloud.WriteFile("log_roots", "/\n");

    // Filled by hand because Check uses one folder for everything and cuts it from the lines. No
    // filter file is listed, so event_filter.xml takes no part in this run.
    ConfigChecker::Files files;
    files.pluginConfigs.push_back(system.Sub("plugin_config"));
    const std::string cloudDir = cloud.path() + "/";
    const std::string systemDir = system.path() + "/";
    // Splits the lookup by name: three files come from the cloud folder, the others from the
    // system folder. Both strings are captured by reference, so the lambda must not be used after
    // this test returns.
    files.dirFor = [&](const std::string &name) {
        return name == "event_upload.xml" || name == "cmd_allowlist" || name == "log_roots"
                   ? cloudDir
                   : systemDir;
    };
    // The folder whose command list counts. The upload rules come from a different one, which
    // makes them a cloud copy whose commands must be on the list here. That list has uptime, and
    // dumpsys with one word; "sh -c id" fits neither.
    files.systemDir = systemDir;
    // Full paths are expected, since nothing cuts them here. They tell the two copies apart: the
    // rule stands in the cloud folder, the list that refuses it in the system folder.
    EXPECT_EQ(ConfigChecker(files).Run().Lines(),
              (std::vector<std::string>{
                  cloudDir +
                  "event_upload.xml:4: Cmd rule (run \"sh -c id\") is refused: a rule of "
                  "a cloud copy runs only commands that " +
                  systemDir + "cmd_allowlist admits"}));
    // The same rules in the system folder run as they are.
    system.WriteFile("event_upload.xml", upload);
    // systemDir stays as it was, so the rules now come from the system folder itself. Its list
    // still lacks "sh -c id", yet no line is expected, because a rule of the system copy needs no
    // entry.
    files.dirFor = [&](const std::string &) { return systemDir; };
    EXPECT_EQ(ConfigChecker(files).Run().Lines(), std::vector<std::string>());
}

// Checks the real files in etc/ and not a fixture, so an edit to one of them can fail this test
// without any change to code. Both plugin configurations go into one run and share the same rule
// files and event filter.
TEST(ConfigCheckerTest, SampleConfigurationPasses)
{
    const std::string etc = std::string(VANTRIX_SOURCE_DIR) + "/etc/";
    ConfigChecker::Files files;
    files.pluginConfigs = {etc + "plugin_config", etc + "plugin_config_global"};
    files.dirFor = [etc](const std::string &) { return etc; };
    files.filterFiles = {etc + "event_filter.xml"};
    // One failure per line, none of them fatal, so a single run names every problem it finds; an
    // empty result passes. The lines keep their folder, which leads straight to the file.
    for (const auto &line : ConfigChecker(files).Run().Lines()) {
        ADD_FAILURE() << line;
    }
}

}  // namespace
