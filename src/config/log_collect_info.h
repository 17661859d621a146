// One log-collection rule of "event_upload.xml": a file, the newest files of a folder or a
// command output, with the element's attributes. Rules are shared between the rule cache
// and every collector that asks for the same event, so the fields that collectors write
// (the delete flag and the files taken) are guarded; any thread.
#ifndef VANTRIX_CONFIG_LOG_COLLECT_INFO_H
#define VANTRIX_CONFIG_LOG_COLLECT_INFO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/event_util.h"
#include "os/mutex.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class LogCollectInfo : public virtual RefBase {
  public:
    enum CollectType : int32_t {
        LOG_COLLECT_DYNAMIC = 0,  // "DynamicPath": the newest matching files of a folder
        LOG_COLLECT_STATIC = 1,   // "Path": one file
        LOG_COLLECT_CMD = 2,      // "Cmd": the output of a command
        LOG_COLLECT_OTHER = 3,    // any other element: nothing is collected
    };

    LogCollectInfo(int32_t collectType, const std::map<std::string, std::string> &attributes);
    ~LogCollectInfo() override;

    // A new rule with the same four fields, as an import makes it.
    sp<LogCollectInfo> Clone();

    int32_t GetCollectType() const { return mCollectType; }
    // The rule named by what it collects, as messages name it: Cmd rule (run "dmesg").
    std::string Describe() const;
    // The attribute's value, or the empty text when absent.
    std::string GetValue(const std::string &name) const;
    const std::map<std::string, std::string> &GetAttributes() const { return mAttributes; }
    // "FaultLevel" and "PrivacyLevel" of the rule (0 and 5 when absent).
    EventUtil::FaultLevel GetFaultLevel() const;
    EventUtil::PrivacyLevel GetPrivacyLevel() const;

    // The number written as name=digits in "option" when it is above 0, else `def`.
    int32_t GetOptionByName(const std::string &name, int32_t def) const;
    // True once the flag is set or "option" holds the word delete (which sets the flag).
    bool IsDeleteLog();
    void SetDeleteFlag(bool deleteFlag);
    bool GetDeleteFlag();
    void SetFiles(const std::vector<std::string> &files);
    std::vector<std::string> GetFiles();
    // Deletes every file of the files list.
    void DeleteLogFile();

  private:
    // Constant after construction.
    const int32_t mCollectType;
    const std::map<std::string, std::string> mAttributes;

    Mutex mLock;
    bool mDeleteFlag GUARDED_BY(mLock) = false;
    std::vector<std::string> mFiles GUARDED_BY(mLock);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_LOG_COLLECT_INFO_H
