/*
 * Builds and tears down the on-disk fixtures of tests: a uniquely named directory, files and
 * folders below it, and scopes that change one environment variable and put it back. Writing a
 * file first creates its parent folders through MakeDirs. Teardown walks the tree twice, once to
 * regain permissions and once to delete. The environment scopes remember whether the variable
 * existed as well as its value, because unset and empty are different states to restore.
 */
#include "util/temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "os/root_path.h"

namespace vantrix_test {
namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // The result is dropped and 0 returned on purpose: a nonzero return would stop nftw and leave
    // the rest of the tree behind.
    remove(path);
    return 0;
}

int OpenUp(const char *path, const struct stat *st, int type, struct FTW *)
{
    // Deleting an entry needs write and search permission on its folder, not on the entry, so only
    // directories are changed: 0500 becomes 0700.
    if (type == FTW_D || type == FTW_DNR) {
        chmod(path, (st->st_mode & 07777) | S_IRWXU);
    }
    return 0;
}

}  // namespace

bool MakeDirs(const std::string &path)
{
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
    // slash, and an empty path creates nothing and succeeds.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string dir = path.substr(0, pos);
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

void RemoveTree(const std::string &path)
{
    // Restore permissions tests may have taken away, so everything can be removed.
    nftw(path.c_str(), OpenUp, 16, FTW_PHYS);
    // FTW_DEPTH visits contents before their folder, so each folder is empty when its turn comes;
    // FTW_PHYS keeps the walk from following links out of the tree.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TempDir::TempDir(const std::string &base)
{
    const char *fromEnv = getenv("TMPDIR");
    std::string tmpl =
        (!base.empty() ? base
                       : std::string(fromEnv != nullptr && fromEnv[0] != '\0' ? fromEnv : "/tmp")) +
        "/vantrix-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    mPath = tmpl;
}

TempDir::~TempDir()
{
    RemoveTree(mPath);
}

std::string TempDir::Sub(const std::string &relative) const
{
    return mPath + "/" + relative;
}

std::string TempDir::WriteFile(const std::string &relative, const std::string &content) const
{
    std::string full = Sub(relative);
    size_t slash = full.rfind('/');
    MakeDirs(full.substr(0, slash));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

std::string TempDir::MakeDir(const std::string &relative) const
{
    std::string full = Sub(relative);
    MakeDirs(full);
    return full;
}

ScopedRoot::ScopedRoot()
{
    const char *old = getenv(android::kRootEnvVar);
    if (old != nullptr) {
        mHadOld = true;
        mOld = old;
    }
    setenv(android::kRootEnvVar, mDir.path().c_str(), 1);
}

ScopedRoot::~ScopedRoot()
{
    if (mHadOld) {
        setenv(android::kRootEnvVar, mOld.c_str(), 1);
    } else {
        unsetenv(android::kRootEnvVar);
    }
}

ScopedPathPrefix::ScopedPathPrefix(const std::string &folder)
{
    const char *old = getenv("PATH");
    if (old != nullptr) {
        mHadOld = true;
        mOld = old;
    }
    // Without an earlier PATH the folder stands alone, since a trailing colon would add the
    // current directory to the search.
    setenv("PATH", (folder + (mHadOld ? ":" + mOld : std::string())).c_str(), 1);
}

ScopedPathPrefix::~ScopedPathPrefix()
{
    if (mHadOld) {
        setenv("PATH", mOld.c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

std::string WriteExecutable(const TempDir &dir, const std::string &relative,
                            const std::string &text)
{
    std::string path = dir.WriteFile(relative, text);
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> FolderNames(const std::string &folder, bool hidden)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && (hidden || name[0] != '.')) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantrix_test
