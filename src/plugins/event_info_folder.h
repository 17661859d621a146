// The folder of event information files, written by the information plugin and emptied by
// the upload step, which moves the files to where the companion app takes them. The two
// sides agree through the folder's advisory lock (DirLock): the writer chooses the file,
// writes one whole line with one write and closes it while it holds the lock, and the mover
// renames the files while it holds the lock. A line therefore lands whole in either the
// moved file or a new one: never in both, never split, never lost to the move. The folder
// lies in the work folder, which user 1000 owns: both sides work through the folder's
// descriptor and never follow a link. Stateless; any thread.
#ifndef VANTRIX_PLUGINS_EVENT_INFO_FOLDER_H
#define VANTRIX_PLUGINS_EVENT_INFO_FOLDER_H

#include <string>

#include "utils/folder_walker.h"

namespace android {
namespace Vantrix {

class EventInfoFolder {
  public:
    static constexpr const char *kInfoFilePrefix = "eventinfo.";
    static constexpr const char *kUploadFolder = "uploading";
    // Mode of the upload folder: the app lists it.
    static constexpr unsigned kUploadMode = 0775;
    // Mode of the information files, with the companion app's group: the app reads them,
    // no one else may (they hold the serial identifier).
    static constexpr unsigned kInfoFileMode = 0770;

    // True for the names the upload step takes: "eventinfo.9" and two more digits, followed
    // by any number of ".0".
    static bool IsInfoFileName(const std::string &name);
    // Appends `text` to the file `name` of the held folder (or, with `truncate`, replaces its
    // content) with one write; the file is created when missing, never through a link, and
    // one with a second name elsewhere is refused. A write that fails part-way, as on a full
    // disk, is undone, so the file never keeps a part of the text. The file gets
    // kInfoFileMode and the app's group before the text when it has not got them yet. The
    // caller holds the folder's lock. True when all was written.
    static bool WriteWhole(const FolderWalker &folder, const std::string &name,
                           const std::string &text, bool truncate);
    // Moves every information file of the held folder into its "uploading" folder, under
    // the folder's lock, and gives each kInfoFileMode and the app's group. The upload folder
    // is created (mode 0775) when there is something to move. The number of files moved, or
    // -1 when the folder cannot be locked or the upload folder cannot be created or opened
    // (a link in its place is never followed).
    static int MoveInfoFiles(const FolderWalker &folder);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_EVENT_INFO_FOLDER_H
