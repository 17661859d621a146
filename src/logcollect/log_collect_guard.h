// What log-collection rules may run, read and delete. The daemon runs as root, and a rule
// file in a cloud folder is downloaded input that user 1000 can write: its commands run only
// when the command allow-list of the system folder admits them, and rules of either origin
// read files only below the log roots of the system folder (LogRootList), and delete only
// where a root allows it. What is checked is what is opened: the path is resolved below its
// root one name at a time without following any link, no folder of the daemon's own (its
// work, configuration and key folders) may be passed and none of its own files taken, and
// a file is deleted only through the descriptor of the folder that was checked, and only
// while the name still leads to the file that was collected. Nothing in /proc or /sys is
// ever deleted, and their files that only root may read (kernel memory, other processes'
// environments) are never collected. Each refusal is logged once for the life of the
// process.
//
// Threads: Load before use, on the loading thread; then any thread (the lists are constant,
// the refusals seen have their own lock).
#ifndef VANTRIX_LOGCOLLECT_LOG_COLLECT_GUARD_H
#define VANTRIX_LOGCOLLECT_LOG_COLLECT_GUARD_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/cmd_allow_list.h"
#include "config/log_root_list.h"
#include "core/plugin_context.h"
#include "os/mutex.h"
#include "os/ref_base.h"
#include "os/unique_fd.h"
#include "utils/name_pattern.h"

namespace android {
namespace Vantrix {

class LogCollectGuard : public virtual RefBase {
  public:
    // Refusals remembered so that each is logged once; a rule file that makes more than this
    // many different ones gets no further lines (and no log that grows with the events).
    static constexpr size_t kMaxRemembered = 256;
    // Folders above a root that are looked at for the daemon's own: deeper trees do not
    // exist on a phone.
    static constexpr int kMaxRootDepth = 128;

    // A file of a log root as it was checked (the log collector describes the working files
    // it makes in an event's folder the same way).
    struct SourceFile {
        std::string path;  // the mapped path: the pack names its entry after it
        std::shared_ptr<const UniqueFd> folder;  // the checked folder that holds it
        std::string name;                        // its name in that folder
        dev_t dev = 0;                           // the file that was checked
        ino_t ino = 0;
        uint64_t size = 0;       // its size then (0 for most files of /proc and /sys)
        bool deletable = false;  // its root allows deleting and it is no kernel file

        // The checked file opened again for reading through its folder, without following a
        // link and without blocking on what is no regular file; not ok when the name no
        // longer leads to that file.
        UniqueFd Open() const;
    };

    enum class Verdict {
        OK,
        MISSING,  // the file or folder does not exist: nothing to collect, as before
        REFUSED,  // the rule may not have it; `why` says why
    };

    // `ownFolders` and `ownFiles`: the daemon's own places (paths as the daemon uses them),
    // which no rule reaches whatever the roots say.
    LogCollectGuard(const std::string &systemConfigDir, std::vector<std::string> ownFolders,
                    std::vector<std::string> ownFiles);
    ~LogCollectGuard() override;

    // The daemon's own folders of the context: its work folder (the database, the packs),
    // the system and cloud configuration folders and the identifier key's folder.
    static std::vector<std::string> OwnFolders(PluginContext &ctx);
    // Its own files: the identifier key and the database.
    static std::vector<std::string> OwnFiles(PluginContext &ctx);

    // Reads the log roots and the command allow-list from the system folder; a missing list
    // and lines that are no entry are logged.
    void Load();

    bool AdmitsCommand(const std::string &command) const;
    const std::string &AllowListPath() const { return mCommands.Source(); }

    // A path of the vendor side (a file, or the folder of a DynamicPath rule), which the
    // vendor file service opens: below a root by its text, without "." or ".." names.
    Verdict CheckVendorPath(const std::string &path, bool &deletable, std::string &why) const;
    // The file `path` names (unmapped, as the rule writes it), checked and described.
    Verdict OpenFile(const std::string &path, SourceFile &out, std::string &why) const;
    // The newest `count` regular files of the folder whose whole names match the pattern and
    // do not begin with ".", newest first (by modification time, then by name); links and
    // anything else are passed over.
    Verdict OpenNewest(const std::string &folder, const NamePattern &pattern, int32_t count,
                       std::vector<SourceFile> &out, std::string &why) const;
    // Deletes the file through its folder when it is deletable and its name still leads to
    // the file that was checked.
    bool Delete(const SourceFile &file) const;

    // True the first time `message` is seen (and while fewer than kMaxRemembered are kept).
    bool FirstTime(const std::string &message);

  private:
    struct Identity {
        dev_t dev;
        ino_t ino;
        bool operator<(const Identity &other) const
        {
            return dev != other.dev ? dev < other.dev : ino < other.ino;
        }
    };
    struct Own {
        std::set<Identity> folders;
        std::set<Identity> files;
    };
    Own OwnNow() const;
    // Finds the root of `path` and opens the folder below it that the path's names lead to:
    // all of them, or all but the last, which `leaf` receives when given. `base` is that
    // folder's mapped path.
    Verdict Walk(const std::string &path, const Own &own, std::string *leaf,
                 const LogRootList::Root *&found, std::shared_ptr<const UniqueFd> &folder,
                 std::string &base, std::string &why) const;
    // Opens and checks the entry `name` of the checked folder.
    Verdict OpenEntry(const std::shared_ptr<const UniqueFd> &folder, const std::string &name,
                      const std::string &path, bool rootDeletable, const Own &own, SourceFile &out,
                      std::string &why) const;

    // Constant after construction.
    const std::string mSystemConfigDir;
    const std::vector<std::string> mOwnFolders;
    const std::vector<std::string> mOwnFiles;
    // Constant after Load.
    LogRootList mRoots;
    CmdAllowList mCommands;

    Mutex mLock;
    std::set<std::string> mSeen GUARDED_BY(mLock);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_LOGCOLLECT_LOG_COLLECT_GUARD_H
