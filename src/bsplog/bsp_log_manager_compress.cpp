// Compression of the board-support log manager: each date folder but the newest is packed
// into "<folder>.zip" through descriptors and then removed, but only for what went into the
// archive. Runs on the plugin's loop (see bsp_log_manager.h).
//
// A log folder is written by others, so the walk never follows a link and reads only what it
// opened and checked; the archive is created exclusively under a name of its own, synced,
// and given its name only while that name is free. A folder whose files were not all read
// whole keeps its files and gets no archive; an existing archive is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "bsplog/bsp_log_manager.h"
#include "os/log.h"
#include "utils/file_util.h"
#include "utils/string_util.h"
#include "utils/zip_pack.h"
#include "utils/zip_reader.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kFunc = "CheckAndClean";

// A file as it went into an archive, by its path below the date folder. Only a file still
// the same may be removed with the folder: one written to since is not what was packed.
struct FileMark {
    uint64_t size = 0;
    bool exact = false;  // the inode and the time of change below are known
    ino_t ino = 0;
    struct timespec mtime {};
};
using FileMarks = std::map<std::string, FileMark>;

FileMark MarkOf(const struct stat &st)
{
    FileMark mark;
    mark.size = static_cast<uint64_t>(st.st_size);
    mark.exact = true;
    mark.ino = st.st_ino;
    mark.mtime = st.st_mtim;
    return mark;
}

// What a removal after packing leaves: regular files that are not in the archive as they are
// now. Links, pipes and sockets are not logs and go with the folder.
FolderWalker::KeepEntry KeepUnpacked(const FileMarks &marks)
{
    return [&marks](const std::string &relative, const struct stat &st) {
        if (!S_ISREG(st.st_mode)) {
            return false;
        }
        auto it = marks.find(relative);
        if (it == marks.end() || it->second.size != static_cast<uint64_t>(st.st_size)) {
            return true;
        }
        const FileMark &mark = it->second;
        return mark.exact && (mark.ino != st.st_ino || mark.mtime.tv_sec != st.st_mtim.tv_sec ||
                              mark.mtime.tv_nsec != st.st_mtim.tv_nsec);
    };
}

bool HasZipMark(const std::string &name)
{
    return name.find(kBspZipMark) != std::string::npos;
}

}  // namespace

int getZipFileList(const std::string &folder, std::vector<std::string> &out)
{
    FolderWalker dir = FolderWalker::Open(folder);
    if (!dir.ok()) {
        ALOGE("%s Open dir error...", __func__);
        return 1;
    }
    dir.ForEachFile(
        [&](const std::string &relative, int, const struct stat &) {
            out.push_back(folder + "/" + relative);
            return true;
        },
        [](FolderWalker::Problem problem, const std::string &, int) {
            if (problem == FolderWalker::Problem::kOpenFolder) {
                ALOGE("%s Open dir error...", "getZipFileList");
            }
        });
    return 0;
}

bool BSPLogManager::CompressFolder(const FolderWalker &dir, const std::deque<std::string> &names,
                                   bool overSize, uint64_t &total)
{
    // The newest entry is being written and stays as it is.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string &name = names[i];
        if (StringUtil::EndsWith(name, kBspZipPartSuffix)) {
            // Left by a compression that was stopped (a kill): its folder is still whole.
            // Removed as what it is, never written through.
            if (PassLine()) {
                ALOGI("%s remove unfinished archive %s", kFunc, name.c_str());
            }
            unlinkat(dir.fd(), name.c_str(), 0);
            continue;
        }
        if (HasZipMark(name)) {
            continue;
        }
        // Only date folders are packed; a file (or a link) stays as it is.
        FolderWalker folder = dir.Child(name);
        if (!folder.ok()) {
            if (PassLine()) {
                ALOGD("%s %s is not a folder, not compressed", kFunc, dir.PathOf(name).c_str());
            }
            continue;
        }
        if (CompressOne(dir, name, folder) == Packed::kFailed) {
            return false;
        }
    }
    ALOGD("%s Get Total Size again after compress done.", kFunc);
    if (!overSize) {
        return true;
    }
    total = 0;
    std::vector<FolderWalker::Entry> entries;
    dir.List(entries);
    for (const auto &entry : entries) {
        if (entry.kind == FolderWalker::Kind::kFile && HasZipMark(entry.name)) {
            total += static_cast<uint64_t>(entry.st.st_size);
        } else if (entry.kind == FolderWalker::Kind::kFolder) {
            total += dir.SizeOf(entry);
        }
    }
    return true;
}

BSPLogManager::Packed BSPLogManager::CompressOne(const FolderWalker &dir, const std::string &name,
                                                 const FolderWalker &folder)
{
    const std::string zipName = name + kBspZipMark;
    const std::string partName = name + kBspZipPartSuffix;
    const std::string folderPath = dir.PathOf(name);
    if (dir.Examine(zipName).kind != FolderWalker::Kind::kGone) {
        return FinishOrKeep(dir, name, folder);
    }
    // An unfinished archive of an earlier pass goes; whatever is put in its place before it
    // is made again makes the exclusive creation fail, and nothing is written through it.
    const FolderWalker::Kind partKind = dir.Examine(partName).kind;
    if (partKind != FolderWalker::Kind::kGone && partKind != FolderWalker::Kind::kFolder) {
        unlinkat(dir.fd(), partName.c_str(), 0);
    }
    UniqueFd part = dir.CreateFile(partName, kBspZipMode);
    ZipPack pack;
    if (!part.ok() || !pack.CreateZipOnFd(part.get(), dir.PathOf(partName))) {
        const int error = errno;
        if (part.ok()) {
            unlinkat(dir.fd(), partName.c_str(), 0);
        }
        if (compressFailures.Failed(error)) {
            ALOGE("%s Create new zip failed!!", kFunc);
        }
        return Packed::kFailed;
    }

    FileMarks marks;
    std::string missed;
    int missedError = 0;
    bool listFailed = false;
    const bool all = folder.ForEachFile(
        [&](const std::string &relative, int fd, const struct stat &st) {
            errno = 0;
            if (!pack.AddFileFromFd(ZipPack::EntryName(folderPath + "/" + relative), fd, st)) {
                missed = relative;
                missedError = errno != 0 ? errno : EIO;
                return false;
            }
            marks[relative] = MarkOf(st);
            return true;
        },
        [&](FolderWalker::Problem, const std::string &relative, int error) {
            missed = relative;
            missedError = error;
            listFailed = relative.empty();
        });
    bool whole = pack.Close();
    int error = errno;
    // The archive is readable by the companion app's group once it has its name.
    if (whole &&
        (!FileUtil::ShareWithCompanion(part.get(), kBspZipMode) || fsync(part.get()) != 0)) {
        whole = false;
        error = errno;
    }
    if (!whole || !all) {
        unlinkat(dir.fd(), partName.c_str(), 0);
        if (!whole) {
            if (compressFailures.Failed(error)) {
                ALOGE("%s compress %s failed: %s, the folder is kept", kFunc, folderPath.c_str(),
                      strerror(error));
            }
        } else if (compressFailures.Failed(missedError)) {
            if (listFailed) {
                ALOGE("%s get file list for compress failed!!", kFunc);
            } else {
                // A file that vanished, became something else or failed to read would
                // otherwise be an empty or cut entry of an archive taken for whole.
                ALOGE("%s compress %s failed: %s was not read whole (%s), the folder is kept",
                      kFunc, folderPath.c_str(), missed.c_str(), strerror(missedError));
            }
        }
        return Packed::kFailed;
    }
    if (!dir.Publish(partName, zipName)) {
        error = errno;
        unlinkat(dir.fd(), partName.c_str(), 0);
        if (error == EEXIST) {
            NoteKeptBeside(dir.PathOf(zipName), folderPath);
            return Packed::kKept;
        }
        if (compressFailures.Failed(error)) {
            ALOGE("%s compress %s failed: %s, the folder is kept", kFunc, folderPath.c_str(),
                  strerror(error));
        }
        return Packed::kFailed;
    }
    // The archive's name is on storage before anything it holds goes.
    if (!dir.Sync()) {
        error = errno;
        if (compressFailures.Failed(error)) {
            ALOGE("%s compress %s failed: %s, the folder is kept", kFunc, folderPath.c_str(),
                  strerror(error));
        }
        return Packed::kFailed;
    }
    compressFailures.Succeeded(kFunc, dir.PathOf(zipName));
    keptBesideNoted.erase(folderPath);
    uint64_t removed = 0;
    if (dir.Remove(name, removed, KeepUnpacked(marks)) != 0 && errno == ENOTEMPTY) {
        // Written to while it was packed: what is new stays beside the archive.
        NoteKeptBeside(dir.PathOf(zipName), folderPath);
    }
    return Packed::kDone;
}

BSPLogManager::Packed BSPLogManager::FinishOrKeep(const FolderWalker &dir, const std::string &name,
                                                  const FolderWalker &folder)
{
    const std::string zipPath = dir.PathOf(name + kBspZipMark);
    const std::string folderPath = dir.PathOf(name);
    if (keptBesideNoted.count(folderPath) != 0) {
        return Packed::kKept;  // looked at already
    }
    // Every file still in the folder must be in the archive by name and size. The archive
    // may be anyone's: its directory is walked, not kept.
    std::map<std::string, std::string> entryOf;  // entry name -> path below the folder
    FileMarks marks;
    bool holds = folder.ForEachFile([&](const std::string &relative, int, const struct stat &st) {
        entryOf[ZipPack::EntryName(folderPath + "/" + relative)] = relative;
        marks[relative].size = static_cast<uint64_t>(st.st_size);
        return true;
    });
    struct stat st {};
    UniqueFd zip = dir.OpenFile(name + kBspZipMark, st);
    if (holds && zip.ok() && !entryOf.empty()) {
        ZipReader reader;
        holds = reader.OpenFd(zip.get(), zipPath) &&
                reader.ForEachEntry([&](const std::string &entry, uint64_t size) {
                    auto it = entryOf.find(entry);
                    if (it != entryOf.end() && marks[it->second].size == size) {
                        entryOf.erase(it);
                    }
                    return !entryOf.empty();
                });
    }
    holds = holds && zip.ok() && entryOf.empty();
    if (!holds) {
        NoteKeptBeside(zipPath, folderPath);
        return Packed::kKept;
    }
    // What an interrupted removal left: the archive is whole and holds it all.
    if (PassLine()) {
        ALOGI("%s %s holds every file of %s: the rest of an interrupted removal, removed", kFunc,
              zipPath.c_str(), folderPath.c_str());
    }
    uint64_t removed = 0;
    if (dir.Remove(name, removed, KeepUnpacked(marks)) != 0 && errno == ENOTEMPTY) {
        NoteKeptBeside(zipPath, folderPath);
    }
    return Packed::kDone;
}

void BSPLogManager::NoteKeptBeside(const std::string &zipPath, const std::string &folderPath)
{
    if (keptBesideNoted.size() >= kBspMaxKeptBesideNotes) {
        keptBesideNoted.clear();
    }
    if (keptBesideNoted.insert(folderPath).second) {
        ALOGW("%s %s does not hold all of %s, both are kept", kFunc, zipPath.c_str(),
              folderPath.c_str());
    }
}

}  // namespace Vantrix
}  // namespace android
