// Acting as an attacker at the folder walker's steps between a check and its use: the
// action runs at every step with the folder's descriptor and the entry's name, and can swap
// an entry for a link, plant one or remove a file right then. Test threads only; one pause
// at a time.
#ifndef VANTRIX_TESTS_UTIL_WALKER_PAUSE_H
#define VANTRIX_TESTS_UTIL_WALKER_PAUSE_H

#include <functional>
#include <string>
#include <utility>

#include "utils/folder_walker.h"

namespace vantrix_test {

class ScopedWalkerPause {
  public:
    using Step = android::Vantrix::FolderWalker::Step;
    using Action = std::function<void(Step step, int folderFd, const std::string &name)>;

    explicit ScopedWalkerPause(Action action) : mAction(std::move(action))
    {
        android::Vantrix::FolderWalker::SetTestPause(&Call, this);
    }
    ~ScopedWalkerPause() { android::Vantrix::FolderWalker::SetTestPause(nullptr, nullptr); }
    ScopedWalkerPause(const ScopedWalkerPause &) = delete;
    ScopedWalkerPause &operator=(const ScopedWalkerPause &) = delete;

  private:
    static void Call(Step step, int folderFd, const char *name, void *arg)
    {
        static_cast<ScopedWalkerPause *>(arg)->mAction(step, folderFd, name);
    }

    Action mAction;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_WALKER_PAUSE_H
