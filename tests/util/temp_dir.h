// A temporary directory removed with its contents when the fixture ends, and a scope that
// points the host root at such a directory. Test threads only.
#ifndef VANTRIX_TESTS_UTIL_TEMP_DIR_H
#define VANTRIX_TESTS_UTIL_TEMP_DIR_H

#include <string>
#include <vector>

namespace vantrix_test {

class TempDir {
  public:
    // Below $TMPDIR (or /tmp), or below `base` when it is given.
    explicit TempDir(const std::string &base = "");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return mPath; }
    // path() + "/" + relative
    std::string Sub(const std::string &relative) const;
    // Writes a file below the directory, creating parent folders.
    std::string WriteFile(const std::string &relative, const std::string &content) const;
    std::string MakeDir(const std::string &relative) const;

  private:
    std::string mPath;
};

// Sets the host root to a fresh temporary directory for its lifetime and restores the
// earlier value afterwards. Set it up before starting any thread of the test.
class ScopedRoot {
  public:
    ScopedRoot();
    ~ScopedRoot();
    const TempDir &dir() const { return mDir; }
    const std::string &path() const { return mDir.path(); }

  private:
    TempDir mDir;
    bool mHadOld = false;
    std::string mOld;
};

// Puts a folder first on PATH for its lifetime, so that stand-in commands ("logcat", ...)
// are found before the real ones by this process and the processes it starts. Set it up
// before starting any thread of the test.
class ScopedPathPrefix {
  public:
    explicit ScopedPathPrefix(const std::string &folder);
    ~ScopedPathPrefix();
    ScopedPathPrefix(const ScopedPathPrefix &) = delete;
    ScopedPathPrefix &operator=(const ScopedPathPrefix &) = delete;

  private:
    bool mHadOld = false;
    std::string mOld;
};

// Writes an executable script (mode 0755) below `dir`.
std::string WriteExecutable(const TempDir &dir, const std::string &relative,
                            const std::string &text);

std::string ReadFileText(const std::string &path);
bool MakeDirs(const std::string &path);
// Names in a folder, sorted, never "." or ".."; other names starting with "." only with
// `hidden`. Empty when the folder cannot be read.
std::vector<std::string> FolderNames(const std::string &folder, bool hidden = true);
void RemoveTree(const std::string &path);

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_TEMP_DIR_H
