// The folder of event information files, written by the information plugin and emptied by
// the upload step, which moves the files to where the companion app takes them. The two
// sides agree through the folder's advisory lock (DirLock): the writer chooses the file,
// writes one whole line with one write and closes it while it holds the lock, and the mover
// renames the files while it holds the lock. A line therefore lands whole in either the
// moved file or a new one: never in both, never split, never lost to the move. Stateless;
// any thread.
#ifndef VANTRIX_PLUGINS_EVENT_INFO_FOLDER_H
#define VANTRIX_PLUGINS_EVENT_INFO_FOLDER_H

#include <string>

namespace android {
namespace Vantrix {

class EventInfoFolder {
  public:
    static constexpr const char *kInfoFilePrefix = "eventinfo.";
    // Mode of the upload folder and of the files moved into it: the app reads them.
    static constexpr unsigned kUploadMode = 0775;

    // True for the names the upload step takes: "eventinfo.9" and two more digits, followed
    // by any number of ".0".
    static bool IsInfoFileName(const std::string &name);
    // Appends `text` to the file (or, with `truncate`, replaces its content) with one write.
    // A write that fails part-way, as on a full disk, is undone, so the file never keeps a
    // part of the text. The caller holds the folder's lock. True when all was written.
    static bool WriteWhole(const std::string &path, const std::string &text, bool truncate);
    // Moves every information file of `folder` into `uploadFolder`, under the folder's
    // lock, and gives each mode 0775. The upload folder is created (mode 0775) when there is
    // something to move. The number of files moved, or -1 when the folder cannot be locked
    // or the upload folder cannot be created.
    static int MoveInfoFiles(const std::string &folder, const std::string &uploadFolder);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLUGINS_EVENT_INFO_FOLDER_H
