// What the benchmarks share: a scratch root holding the configuration and work folders of a
// release phone with the real platform reading them, and files of log-like text. The
// benchmark's main thread only.
#ifndef VANTRIX_BENCH_BENCH_PHONE_H
#define VANTRIX_BENCH_BENCH_PHONE_H

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/plat_ctx_gbl.h"
#include "os/property_store.h"
#include "os/root_path.h"
#include "platform/plugin_platform.h"

namespace vantrix_bench {

inline void WriteText(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "we");
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size()) {
        abort();
    }
    fclose(file);
}

// Makes $TMPDIR/<name>-XXXXXX with "etc", "work" and the property folder, points the host
// root at it, sets the properties of a release phone in China, and starts the platform's
// folders from the command line as the daemon does: configuration "etc", work "work". The
// root's path.
inline std::string StartReleasePhone(const std::string &name)
{
    const char *base = getenv("TMPDIR");
    std::string root =
        std::string(base != nullptr && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        abort();
    }
    setenv(android::kRootEnvVar, root.c_str(), 1);
    std::system(
        ("mkdir -p '" + root + "/etc' '" + root + "/work' '" + root + "/data/property'").c_str());
    android::PropertyStore &properties = android::PropertyStore::Instance();
    properties.Set("ro.build.version.incremental", "V14.0.3.0.ABCD");
    properties.Set("ro.product.locale", "zh-CN");
    properties.Set("persist.sys.vantrix.ue_mode", "on");
    android::Vantrix::PluginPlatform &platform = android::Vantrix::PluginPlatform::GetInstance();
    std::string etc = root + "/etc";
    std::string work = root + "/work";
    std::string cloud = root + "/cloud";
    const char *argv[] = {"vantrix",    "-configDir",   etc.c_str(),  "-workDir",
                          work.c_str(), "-cloudCfgDir", cloud.c_str()};
    platform.ParseArgs(7, argv);
    android::Vantrix::PlatCtxGbl::NewInstance(&platform);
    return root;
}

// Writes `bytes` of log-like text (compressible like real logs, not all alike) a line at a
// time, so that making large files does not raise the process's peak memory.
inline void WriteLogLikeFile(const std::string &path, size_t bytes, std::mt19937 &engine)
{
    auto gen = [&engine] { return static_cast<unsigned>(engine()); };
    const char *tags[] = {"ActivityManager", "WindowManager", "vantrix",      "InputDispatcher",
                          "Camera2",         "wifi",          "PowerManager", "SurfaceFlinger"};
    FILE *file = fopen(path.c_str(), "we");
    if (file == nullptr) {
        abort();
    }
    size_t written = 0;
    while (written < bytes) {
        char line[256];
        int n = snprintf(line, sizeof(line),
                         "12-15 10:%02u:%02u.%03u %5u %5u I %s: event %u value=%08x state=%u\n",
                         gen() % 60, gen() % 60, gen() % 1000, 1000 + gen() % 9000,
                         1000 + gen() % 9000, tags[gen() % 8], gen(), gen(), gen() % 16);
        size_t take =
            static_cast<size_t>(n) < bytes - written ? static_cast<size_t>(n) : bytes - written;
        fwrite(line, 1, take, file);
        written += take;
    }
    fclose(file);
}

}  // namespace vantrix_bench

#endif  // VANTRIX_BENCH_BENCH_PHONE_H
