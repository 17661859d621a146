// vantrixctl: the command-line client of the daemon, in the roles of the companion app
// (control calls), the platform's dump command, getprop/setprop, and a driver writing
// device records. Exit status: 0 ok, 1 failure (one line on standard error), 2 bad usage.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/binder_client.h"
#include "os/control_server.h"
#include "os/file_io.h"
#include "os/property_store.h"
#include "os/root_path.h"
#include "os/unique_fd.h"
#include "platform/bp_vantrix_native_service.h"

namespace {

using android::binder::Status;
using android::Vantrix::BpVantrixNativeService;

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
// The device nodes of the two event sources.
constexpr const char *kEventNode = "/dev/zuev";
constexpr const char *kExceptionLogNode = "/dev/zu_exception_log";
// How long an injected record may wait for the daemon to take it off the node.
constexpr auto kDrainTimeout = std::chrono::seconds(30);

using Args = std::vector<std::string>;

struct Command {
    const char *name;
    const char *usage;
    const char *help;
    size_t minArgs;
    size_t maxArgs;
    std::function<int(const Args &)> run;
};

int Fail(const std::string &message)
{
    fprintf(stderr, "vantrixctl: %s\n", message.c_str());
    return kFailure;
}

int CallResult(const char *call, const Status &status)
{
    if (status.isOk()) {
        return kOk;
    }
    if (status.exceptionCode() == android::binder::EX_TRANSACTION_FAILED) {
        return Fail(std::string(call) + ": cannot reach the daemon (status " +
                    std::to_string(status.transactionError()) + ")");
    }
    return Fail(std::string(call) + ": " + android::String16ToUtf8(status.exceptionMessage()) +
                " (exception " + std::to_string(status.exceptionCode()) + ")");
}

int PackLog(const Args &)
{
    int32_t result = 0;
    Status status = BpVantrixNativeService().notifyPackLog(&result);
    if (!status.isOk()) {
        return CallResult("pack-log", status);
    }
    printf("%d\n", result);
    return kOk;
}

int SetRunMode(const Args &args)
{
    std::string file = args.size() > 1 ? args[1] : "";
    return CallResult("set-run-mode",
                      BpVantrixNativeService().setRunMode(android::Utf8ToString16(args[0]),
                                                          android::Utf8ToString16(file)));
}

int UploadSwitch(const Args &args)
{
    if (args[0] != "on" && args[0] != "off") {
        fprintf(stderr, "vantrixctl: upload-switch takes on or off\n");
        return kUsage;
    }
    return CallResult("upload-switch",
                      BpVantrixNativeService().notifyUploadSwitch(args[0] == "on"));
}

int ConfigUpdate(const Args &args)
{
    return CallResult("config-update", BpVantrixNativeService().notifyConfigUpdate(
                                           android::Utf8ToString16(args[0])));
}

int UserActivated(const Args &)
{
    return CallResult("user-activated", BpVantrixNativeService().notifyUserActivated());
}

// Copies everything that arrives on `from` to standard output until its writers are gone.
bool CopyToStdout(int from)
{
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = read(from, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (!android::WriteFully(STDOUT_FILENO, buffer, static_cast<size_t>(n))) {
            return false;
        }
    }
}

int Dump(const Args &args)
{
    std::vector<android::String16> wide;
    for (const auto &arg : args) {
        wide.push_back(android::Utf8ToString16(arg));
    }
    fflush(stdout);
    // The daemon writes only to pipes, sockets and regular files, never to a terminal, so
    // the text comes through a pipe of our own and is copied to standard output as it
    // arrives, whatever standard output is.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return Fail(std::string("dump: cannot make a pipe: ") + strerror(errno));
    }
    android::UniqueFd readEnd(ends[0]);
    android::UniqueFd writeEnd(ends[1]);
    android::status_t status = android::OK;
    std::thread call([&] {
        status = android::BinderClient::Dump(android::Vantrix::kVantrixServiceName, writeEnd.get(),
                                             wide);
        writeEnd.reset();  // the text ends once the daemon has closed its copy too
    });
    bool copied = CopyToStdout(readEnd.get());
    int copyError = errno;
    // Text left unread makes the daemon's writes fail, so that it answers at once.
    readEnd.reset();
    call.join();
    if (status == android::kDumpTargetNotWritable || status == android::kDumpTargetUnsupported) {
        return Fail(std::string("dump: the daemon refused the output descriptor: ") +
                    (status == android::kDumpTargetNotWritable
                         ? "it is not open for writing"
                         : "it writes only to pipes, sockets and regular files"));
    }
    if (!copied) {
        return Fail(std::string("dump: cannot write the output: ") + strerror(copyError));
    }
    if (status == android::TIMED_OUT) {
        return Fail("dump: the output was not read in time, the daemon cut it short");
    }
    if (status != android::OK) {
        return Fail("dump: cannot reach the daemon (status " + std::to_string(status) + ")");
    }
    return kOk;
}

int GetProp(const Args &args)
{
    if (args.empty()) {
        for (const auto &[key, value] : android::PropertyStore::Instance().List()) {
            printf("[%s]: [%s]\n", key.c_str(), value.c_str());
        }
        return kOk;
    }
    std::string value;
    android::PropertyStore::Instance().Get(args[0], value);
    printf("%s\n", value.c_str());
    return kOk;
}

int SetProp(const Args &args)
{
    if (!android::PropertyStore::Instance().Set(args[0], args[1])) {
        return Fail("setprop: refused " + args[0] +
                    " (values hold at most 91 bytes, \"ro.\" keys are written once)");
    }
    return kOk;
}

// Writes one record to a device node in one write, then waits until the daemon has read
// it, so that records written one after another are never read as one.
int WriteRecord(const char *node, const std::string &record)
{
    const std::string path = android::RootPath(node);
    android::UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENXIO) {
            return Fail("no reader on " + path + ": is the daemon running?");
        }
        return Fail("cannot open " + path + ": " + strerror(errno));
    }
    int flags = fcntl(fd.get(), F_GETFL);
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Writers that run at the same time take turns, so that their records never meet in
    // the node; the lock ends with the descriptor.
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Fail("cannot lock " + path + ": " + strerror(errno));
        }
    }
    ssize_t written;
    do {
        written = write(fd.get(), record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 || static_cast<size_t>(written) != record.size()) {
        return Fail("cannot write to " + path + ": " + strerror(errno));
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return kOk;  // a character device takes the record as it is written
    }
    auto deadline = std::chrono::steady_clock::now() + kDrainTimeout;
    while (true) {
        int pending = 0;
        if (ioctl(fd.get(), FIONREAD, &pending) != 0) {
            return Fail("cannot watch " + path + ": " + strerror(errno));
        }
        if (pending == 0) {
            return kOk;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return Fail("the daemon did not take the record off " + path);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int InjectEvent(const Args &args)
{
    return WriteRecord(kEventNode,
                       "EventId " + args[0] + " -t " + args[1] + " -paraList " + args[2]);
}

int InjectPerf(const Args &args)
{
    return WriteRecord(kExceptionLogNode, args[0]);
}

const std::vector<Command> &Commands()
{
    static const std::vector<Command> commands = {
        {"pack-log", "", "ask the daemon to pack logs now; prints its integer result", 0, 0,
         PackLog},
        {"set-run-mode", "NAME [FILE]", "set the run mode (and its filter file)", 1, 2, SetRunMode},
        {"upload-switch", "on|off", "switch uploading on or off", 1, 1, UploadSwitch},
        {"config-update", "FOLDER", "announce a new cloud configuration folder", 1, 1,
         ConfigUpdate},
        {"user-activated", "", "report that the user activated the device", 0, 0, UserActivated},
        {"dump", "[ARG...]",
         "print the daemon's dump of its plugins and pipelines;\n"
         "                                   dump stats: what became of the events since start,\n"
         "                                   stage by stage (docs/stats.md);\n"
         "                                   dump plugin NAME [ARG...]: one plugin's dump",
         0, 64, Dump},
        {"getprop", "[KEY]", "print one property, or all of them sorted", 0, 1, GetProp},
        {"setprop", "KEY VALUE", "set a property", 2, 2, SetProp},
        {"inject-event", "ID TIME PARAMS", "write one record to the kernel event node", 3, 3,
         InjectEvent},
        {"inject-perf", "JSON", "write one record to the exception-log node", 1, 1, InjectPerf},
    };
    return commands;
}

void PrintHelp(FILE *out)
{
    fprintf(out, "usage: vantrixctl COMMAND [ARGS]\n\ncommands:\n");
    for (const auto &command : Commands()) {
        std::string left = std::string(command.name) + " " + command.usage;
        fprintf(out, "  %-32s %s\n", left.c_str(), command.help);
    }
    fprintf(out,
            "\nFixed paths (device nodes, properties, the control socket) are looked up below\n"
            "$VANTRIX_ROOT (default /). Exit status: 0 ok, 1 failure, 2 bad usage.\n");
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        PrintHelp(stderr);
        return kUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return kOk;
    }
    Args args(argv + 2, argv + argc);
    for (const auto &command : Commands()) {
        if (name != command.name) {
            continue;
        }
        if (args.size() < command.minArgs || args.size() > command.maxArgs) {
            fprintf(stderr, "usage: vantrixctl %s %s\n", command.name, command.usage);
            return kUsage;
        }
        return command.run(args);
    }
    fprintf(stderr, "vantrixctl: unknown command %s (try --help)\n", name.c_str());
    return kUsage;
}
