// Shared pieces of the storage tests: a platform context with a real work folder and
// configuration folder that records the events handed to pipelines, sample quota and
// upload rules, and a second SQLite connection that reads back what the daemon stored.
// Test threads only (the context itself may be called from any thread).
#ifndef VANTRIX_TESTS_STORAGE_STORAGE_TEST_UTIL_H
#define VANTRIX_TESTS_STORAGE_STORAGE_TEST_UTIL_H

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures/capturing_context.h"
#include "fixtures/temp_dir.h"

namespace vantrix_test {

// Quotas of the storage tests; both sections alike so that any version text reads them.
//   901000000-901999999 "app": 200 a day, logs every 300 s
//   901002000-901002999: log spacing shared by the whole range
//   901000003: 3 a day
inline std::string StorageQuotaXml()
{
    const std::string section =
        "<Summary defDailyCnt=\"200\" defLogCnt=\"10\" defLogSpace=\"300\"/>"
        "<Domain name=\"app\" eventMin=\"901000000\" eventMax=\"901999999\" dailyCnt=\"200\" "
        "maxLogCnt=\"20\" logSpace=\"300\">"
        "<SubDomain eventMin=\"901002000\" eventMax=\"901002999\" logSpace=\"300\" "
        "logSame=\"true\"/>"
        "</Domain>"
        "<Event eventId=\"901000003\" dailyCnt=\"3\"/>";
    return "<EventQuota><Stable>" + section + "</Stable><Dev>" + section + "</Dev></EventQuota>";
}

// Log rules for 901000010 and for the shared-spacing range.
inline std::string StorageUploadXml()
{
    return "<UploadConfig>"
           "<Event min=\"901000010\" max=\"901000010\"><Cmd run=\"uptime\"/></Event>"
           "<Event range=\"901002000-901002999\"><Path path=\"/proc/version\"/></Event>"
           "</UploadConfig>";
}

// A context whose work and configuration folders are real folders of a test directory.
class StorageContext : public CapturingContext {
  public:
    explicit StorageContext(const TempDir &dir)
        : workDir(dir.MakeDir("work") + "/"), configDir(dir.MakeDir("config") + "/")
    {
        dir.WriteFile("config/event_quota.xml", StorageQuotaXml());
        dir.WriteFile("config/event_upload.xml", StorageUploadXml());
    }
    std::string GetWorkDir() override { return workDir; }
    std::string GetConfigDir(std::string) override { return configDir; }
    std::string DbPath() const { return workDir + "event.db"; }

    const std::string workDir;
    const std::string configDir;
};

// Rows of a query on a connection of its own, each column by its SQLite name; NULL reads
// as "<null>". Texts keep every byte.
inline std::vector<std::map<std::string, std::string>> ReadRows(const std::string &path,
                                                                const std::string &sql)
{
    std::vector<std::map<std::string, std::string>> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::map<std::string, std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); i++) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                row[sqlite3_column_name(stmt, i)] =
                    text == nullptr
                        ? "<null>"
                        : std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The single value of a one-row, one-column query, or "<none>".
inline std::string ReadValue(const std::string &path, const std::string &sql)
{
    auto rows = ReadRows(path, sql);
    if (rows.empty() || rows[0].empty()) {
        return "<none>";
    }
    return rows[0].begin()->second;
}

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_STORAGE_STORAGE_TEST_UTIL_H
