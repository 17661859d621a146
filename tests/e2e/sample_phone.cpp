/*
 * Sets up a device root with sample data, keeps a daemon busy from three threads and checks the
 * files it leaves behind. Both node writers send one record at a time and wait until it has been
 * read, so the daemon's reading sets their pace. The third thread alternates between asking for
 * packs, moving away what was handed over and adding board-support folders. All three watch one
 * atomic stop flag, which Start clears before it launches them and Stop sets before it joins them.
 * The checks at the end return their findings as text lines and leave it to the caller to fail a
 * test.
 */
#include "e2e/sample_phone.h"

#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "fixtures/node_writer.h"
#include "fixtures/perf_records.h"
#include "fixtures/release_phone.h"
#include "fixtures/sample_rules.h"

namespace vantrix_test {
namespace {

// Declared events with upload rules, of several domains.
const uint32_t kFaultIds[] = {901001001, 901001002, 901001003, 901001004, 903001002,
                              904002001, 905001002, 906001001, 907002001};
// A record is looked at again this often while the daemon has not taken it off the node.
constexpr auto kNodePoll = std::chrono::microseconds(500);
// With nine event numbers in turn, this pause alone puts at least 18 ms between two records of the
// same number.
constexpr auto kFaultPause = std::chrono::milliseconds(2);
constexpr auto kPerfPause = std::chrono::milliseconds(5);
constexpr auto kAppPause = std::chrono::milliseconds(150);
// The app looks this often whether the daemon has handed over what it asked for.
constexpr auto kUploadPoll = std::chrono::milliseconds(20);
// How the daemon ends a pack-log request that waited for the packs being written.
constexpr const char *kUploadEnded = "end process upload event";
// Bytes of incompressible log in each new board-support folder: compressing it takes long
// enough for a kill to land inside.
constexpr size_t kBspLogBytes = 768 * 1024;

// The pattern is a case-sensitive regular expression and every match is replaced; a "$" in the
// replacement text would be read as a group reference.
std::string Replace(std::string text, const std::string &pattern, const std::string &with)
{
    return std::regex_replace(text, std::regex(pattern), with);
}

// Writes one record and waits until the daemon has read it; false when stopped or the
// reader is gone.
bool WriteRecord(int fd, const std::string &record, const std::atomic<bool> &stop)
{
    // A short write counts as a failure too, since the node would then hold only part of a record.
    if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        return false;
    }
    while (!stop.load()) {
        int pending = 0;
        // Asks how many written bytes nobody has read yet; zero means that the whole record was
        // taken.
        if (ioctl(fd, FIONREAD, &pending) != 0) {
            return false;
        }
        if (pending == 0) {
            return true;
        }
        std::this_thread::sleep_for(kNodePoll);
    }
    return false;
}

// An archive with no entry at all: only the end record ("PK\5\6" and 18 bytes of zeros but
// for the comment length), which is whole although unzip -t calls it a warning (exit code 1).
// The board-support cleaning packs a date folder that a power cut left empty (the logger's
// file in it was never synced) into one.
bool IsEmptyArchive(const std::string &path)
{
    // The explicit length of 22 is needed: without it the string would end at the first zero byte,
    // after "PK\5\6".
    static const std::string kEmpty("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    return ReadFileText(path) == kEmpty;
}

// Runs the program without a shell, so paths need no quoting. Returns its exit code, 127 when it
// could not be executed, or -1 when it ended by a signal.
int RunQuiet(std::vector<std::string> args)
{
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which is this function's own copy and must stay
    // unchanged until execvp has used them.
    for (auto &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed; _exit keeps the child from running the test process's
        // exit handlers or flushing its copied output buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// lstat does not follow links, so a link to a folder is no folder here and FindFiles cannot run in
// circles through one.
bool IsDirectory(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every regular file below the folder whose name matches, with its path.
void FindFiles(const std::string &folder, const std::regex &name, std::vector<std::string> &out)
{
    for (const std::string &entry : FolderNames(folder)) {
        const std::string path = folder + "/" + entry;
        // Folders are entered whatever they are called; the pattern applies to the names of the
        // other entries, without their path.
        if (IsDirectory(path)) {
            FindFiles(path, name, out);
        } else if (std::regex_match(entry, name)) {
            out.push_back(path);
        }
    }
}

bool IsJsonObject(const std::string &text)
{
    Json::CharReaderBuilder builder;
    // Without this the parser would accept {"a":1} followed by the remains of another record on
    // the same line.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors) &&
           value.isObject();
}

// The first line that is not whole JSON (prefix: "N:" before the object), or empty.
std::string FirstBadLine(const std::string &path, bool numbered)
{
    const std::string text = ReadFileText(path);
    // A text that stops in the middle of a line was cut off while being written; an empty text
    // passes.
    if (!text.empty() && text.back() != '\n') {
        return "no line feed at the end";
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string json = line;
        if (numbered) {
            size_t colon = line.find(':');
            // The number must be digits only and not empty: in "12:{}" the first non-digit is the
            // colon at 2, while "1a:{}" has it at 1 and ":{}" has no number.
            if (colon == std::string::npos || colon == 0 ||
                line.find_first_not_of("0123456789") != colon) {
                return line;
            }
            json = line.substr(colon + 1);
        }
        if (!IsJsonObject(json)) {
            return line;
        }
    }
    return "";
}

// Counts the folder's own entries only, and the whole name must match, so a pack under a temporary
// name is not counted.
int CountPacks(const std::string &folder)
{
    const std::regex pack(kPackNamePattern);
    auto names = FolderNames(folder);
    return static_cast<int>(std::count_if(names.begin(), names.end(), [&](const std::string &n) {
        return std::regex_match(n, pack);
    }));
}

}  // namespace

std::string DayText(int daysAgo)
{
    time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
    struct tm local {};
    // The variant with a caller's buffer is used because the load's thread calls this function
    // too.
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

void PrepareSamplePhone(const DaemonFixture &daemon, const TempDir &scratch, bool frequentPacks)
{
    CopySampleRules(daemon, [frequentPacks](const std::string &name, std::string &text) {
        if (frequentPacks && name == "event_quota.xml") {
            text = Replace(text, R"(logSpace="\d+")", R"(logSpace="1")");
            // Leaves defDailyCnt alone, because the capital D does not match; that attribute needs
            // the replacement after this one.
            text = Replace(text, R"(dailyCnt="\d+")", R"(dailyCnt="100000")");
            text = Replace(text, R"(defDailyCnt="\d+")", R"(defDailyCnt="100000")");
        }
    });
    daemon.MakeDeviceNodes();
    daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    SetReleasePhone(daemon);
    daemon.WriteFile("/data/misc/vantrix/id_key",
                     "key_head=DemoKeyHeadAb\nkey_tail=DemoTai\ndefault_seed=demoseed\n");
    WriteExecutable(scratch, "bin/logcat", "#!/bin/sh\necho \"logcat $*\"\n");
    for (int i = 1; i <= 3; ++i) {
        daemon.WriteFile(
            "/data/system/dropbox/data_app_crash@170000000" + std::to_string(i) + "000.txt",
            "crash " + std::to_string(i) + "\n");
    }
    // These names are plain dates, while the load's own folders add a time to yesterday's date, so
    // the two never collide.
    for (int d : {20, 16, 12, 8, 4, 2}) {
        daemon.WriteFile("/data/orbalog/bsp/modem/" + DayText(d) + "/modem.log", "modem log\n");
    }
    for (int d : {10, 6, 5, 4, 3, 2}) {
        MakeDirs(daemon.Path("/data/orbalog/bsp/wifi/fw/" + DayText(d)));
    }
}

void PhoneLoad::Start(int firstFolder)
{
    mStop = false;
    // The log may already hold such lines from earlier requests, so counting starts from them.
    // This must happen before the app's thread starts, as that thread then changes the count
    // without a lock.
    mUploadsEnded = CountOf(mDaemon.Log(), kUploadEnded);
    mThreads.emplace_back([this] { WriteFaults(); });
    mThreads.emplace_back([this] { WritePerf(); });
    mThreads.emplace_back([this, firstFolder] { ActAsAppAndDrivers(firstFolder); });
}

void PhoneLoad::Stop()
{
    mStop = true;
    for (auto &thread : mThreads) {
        thread.join();
    }
    // Joining a thread twice is an error; with the list empty, the destructor's call after an
    // explicit Stop does nothing.
    mThreads.clear();
}

void PhoneLoad::WriteFaults()
{
    int fd = OpenNodeForWriting(mDaemon.Path("/dev/zuev"), kNodeWaitLimit, &mStop);
    for (uint32_t n = 0; fd >= 0 && !mStop.load(); ++n) {
        // The remainder walks through the list in turn: record 0 takes the first number, record 8
        // the last and record 9 the first again.
        const uint32_t id = kFaultIds[n % (sizeof(kFaultIds) / sizeof(kFaultIds[0]))];
        const std::string record = "EventId " + std::to_string(id) + " -t " +
                                   std::to_string(time(nullptr)) +
                                   R"( -paraList {"PackageName":"com.example.app","PID":)" +
                                   std::to_string(4000 + n % 7) + "}";
        if (!WriteRecord(fd, record, mStop)) {
            break;
        }
        // Counted only after the daemon has read the record; one still waiting in the node when
        // the load stops is left out.
        ++mFaults;
        std::this_thread::sleep_for(kFaultPause);
    }
    if (fd >= 0) {
        close(fd);
    }
}

void PhoneLoad::WritePerf()
{
    int fd = OpenNodeForWriting(mDaemon.Path("/dev/zu_exception_log"), kNodeWaitLimit, &mStop);
    // The fillers go out in the first round only, because the list is cleared after each round.
    std::vector<std::string> records = kPerfFillers;
    for (int plan = 1000; fd >= 0 && !mStop.load(); plan += 1000) {
        const std::string at = std::to_string(plan);
        // Each round moves the planned times on by 1000 and keeps the frame 50 after its message:
        // 1000 and 1050 first, then 2000 and 2050.
        records.push_back(std::regex_replace(std::string(kPerfMsg), std::regex("1000"), at));
        records.push_back(kPerfLock);
        records.push_back(std::regex_replace(std::string(kPerfFrame), std::regex("1050"),
                                             std::to_string(plan + 50)));
        for (const std::string &record : records) {
            if (!WriteRecord(fd, record, mStop)) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(kPerfPause);
        }
        records.clear();
    }
    if (fd >= 0) {
        close(fd);
    }
}

void PhoneLoad::ActAsAppAndDrivers(int firstFolder)
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string bytes(kBspLogBytes, '\0');
    for (int n = firstFolder; !mStop.load(); ++n) {
        if (AskForPacks()) {
            TakeHandedOver();
        }
        // A new dated folder makes the watcher clean and compress the folders before it.
        char name[48];
        // The folder number is written as a time of day, so 3725 becomes 01:02:05. Names repeat
        // only after 86400 numbers, which is why each load needs a starting number of its own.
        snprintf(name, sizeof(name), "%s-%02d:%02d:%02d", DayText(1).c_str(), n / 3600 % 24,
                 n / 60 % 60, n % 60);
        // Fresh random bytes in every round keep the logs from compressing well.
        random.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        mDaemon.WriteFile(std::string("/data/orbalog/bsp/gnss/") + name + "/gnss.log", bytes);
        // The modem folder gets only 4096 bytes, so the gnss archive is the one that takes long to
        // write.
        mDaemon.WriteFile(std::string("/data/orbalog/bsp/modem/") + name + "/modem.log",
                          bytes.substr(0, 4096));
        std::this_thread::sleep_for(kAppPause);
    }
}

// The answer "1" means that the move comes later, "0" that it is done, and anything else counts as
// a refusal.
bool PhoneLoad::AskForPacks()
{
    const std::string result = mDaemon.Ctl({"pack-log"}).out;
    if (result == "1\n") {
        // Posted behind the packs being written: handed over once the daemon says it ended.
        ++mUploadsEnded;
        // Compares totals: if the log held two such lines at the start, the first delayed request
        // waits for the third. Checking only that a line exists would be satisfied by an older
        // request.
        while (!mStop.load() && CountOf(mDaemon.Log(), kUploadEnded) < mUploadsEnded) {
            std::this_thread::sleep_for(kUploadPoll);
        }
        return true;
    }
    return result == "0\n";
}

void PhoneLoad::TakeHandedOver()
{
    const std::string work = mDaemon.WorkDir();
    // Goes through every folder of the work directory, so information files in "0/uploading" are
    // taken along with the packs of the domains.
    for (const std::string &folder : FolderNames(work)) {
        const std::string uploading = work + folder + "/uploading";
        if (!IsDirectory(uploading)) {
            continue;
        }
        // Keeping the source folder's name separates the files of different domains.
        const std::string taken = mDaemon.Path(kTakenFolder) + "/" + folder;
        MakeDirs(taken);
        for (const std::string &name : FolderNames(uploading)) {
            rename((uploading + "/" + name).c_str(), (taken + "/" + name).c_str());
        }
    }
}

std::vector<std::string> FindBrokenFiles(const DaemonFixture &daemon)
{
    std::vector<std::string> broken;
    const std::string work = daemon.WorkDir();
    const std::string db = work + "event.db";
    // A database that does not exist yet is not reported as broken.
    if (access(db.c_str(), F_OK) == 0) {
        std::string check = Sqlite3(db, "PRAGMA integrity_check");
        if (check != "ok\n") {
            broken.push_back("event.db: " + check);
        }
    }
    std::vector<std::string> archives;
    // The search goes down from the work directory, so packs in "ue_off" and "uploading" are
    // tested as well.
    FindFiles(work, std::regex(kPackNamePattern), archives);
    FindFiles(daemon.Path("/data/orbalog/bsp"), std::regex(R"(.*\.zip)"), archives);
    for (const std::string &archive : archives) {
        // A running daemon may remove or hand over a pack between the listing and the test
        // (pack quota, pack-log); only an archive that is still there is broken.
        if (RunQuiet({"unzip", "-tqq", archive}) != 0 && access(archive.c_str(), F_OK) == 0 &&
            !IsEmptyArchive(archive)) {
            broken.push_back(archive + ": unzip -t fails");
        }
    }
    for (const char *folder : {"0", "0/ue_off", "0/uploading"}) {
        for (const std::string &name : FolderNames(work + folder)) {
            const std::string path = work + folder + "/" + name;
            if (name.rfind("eventinfo.", 0) == 0 && !IsDirectory(path)) {
                std::string bad = FirstBadLine(path, false);
                if (!bad.empty()) {
                    broken.push_back(path + ": " + bad);
                }
            }
        }
    }
    const std::string history = work + "1/eventinfo";
    if (access(history.c_str(), F_OK) == 0) {
        std::string bad = FirstBadLine(history, true);
        if (!bad.empty()) {
            broken.push_back(history + ": " + bad);
        }
    }
    const std::regex pack(kPackNamePattern);
    for (const std::string &domain : FolderNames(work)) {
        // Only three-digit names beginning with 8 or 9 are domains; "0" and "1" hold information
        // files and the history.
        if (!std::regex_match(domain, std::regex(R"([89]\d\d)"))) {
            continue;
        }
        // "uploading" has to be listed before the domain folder. A pack moved between the two
        // listings is then missing from both; in the opposite order it would show up in both and
        // be reported wrongly. The binary search below also relies on the names being sorted.
        auto uploading = FolderNames(work + domain + "/uploading");
        for (const std::string &name : FolderNames(work + domain)) {
            if (std::regex_match(name, pack) &&
                std::binary_search(uploading.begin(), uploading.end(), name)) {
                broken.push_back(work + domain + ": " + name + " also in uploading");
            }
        }
    }
    return broken;
}

std::vector<std::string> CompareRecount(const DaemonFixture &daemon, const std::string &log)
{
    std::vector<std::string> differences;
    std::map<std::string, int> counted;
    const std::regex line(R"(InitRecordLogCnt domain (\d+): (\d+) packs counted)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        // When a domain is logged more than once, the last count wins.
        counted[(*it)[1]] = std::stoi((*it)[2]);
    }
    const std::string work = daemon.WorkDir();
    const std::regex pack(kPackNamePattern);
    for (const std::string &domain : FolderNames(work)) {
        if (!std::regex_match(domain, std::regex(R"([89]\d\d)"))) {
            continue;
        }
        const std::string folder = work + domain;
        // Packs in "uploading" are left out of the comparison.
        const int onDisk = CountPacks(folder) + CountPacks(folder + "/ue_off");
        // -1 stands for a domain without a line in the log, so even a domain with no packs is
        // reported then, as 0 against -1.
        const int logged = counted.count(domain) != 0 ? counted[domain] : -1;
        if (onDisk != logged) {
            differences.push_back(domain + ": " + std::to_string(onDisk) +
                                  " packs on disk, recount says " + std::to_string(logged));
        }
        for (const std::string &sub : {std::string(), std::string("/ue_off")}) {
            for (const std::string &name : FolderNames(folder + sub)) {
                if (!std::regex_match(name, pack) && name != "ue_off" && name != "uploading") {
                    differences.push_back(folder + sub + ": leftover " + name);
                }
            }
        }
    }
    return differences;
}

}  // namespace vantrix_test
