// What the simulator's tests need from the operating system, all of it
// here and in TestPlatformPosix.cpp, so that a TestPlatformWindows.cpp can
// stand beside them; the tests themselves are standard C++. A facility a
// system lacks reports so (false, or -1), and the tests skip what needs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace simtest {

#if defined(_WIN32)
inline constexpr bool IsPosix = false;
#else
inline constexpr bool IsPosix = true;
#endif

// A shared library loaded into this process (dlopen; LoadLibraryExW).
class SharedLibrary
{
public:
    SharedLibrary() = default;
    ~SharedLibrary() { unload(); }
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // On failure error() says why.
    bool load(const std::filesystem::path &path);
    // The address of an exported function; nullptr when there is none.
    [[nodiscard]] void *find(const char *name) const;
    // True when the library is gone from the process afterwards.
    bool unload();
    [[nodiscard]] const std::string &error() const { return m_error; }

private:
    void *m_handle = nullptr;
    std::filesystem::path m_path;
    std::string m_error;
};

struct ProgramRun
{
    int exitCode = -1; // -1: it did not exit by itself
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `workDir`, with exactly the environment
// `env` ("NAME=value" each), and waits for it; after 60 s it is killed.
ProgramRun runProgram(const std::filesystem::path &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::filesystem::path &workDir);

// Ends this process at once, as a kill from outside would: SIGKILL
// (TerminateProcess on Windows). Nothing of the process runs any more, not
// even a thread in the middle of a write.
[[noreturn]] void killThisProcess();

// This process's environment, "NAME=value" each.
std::vector<std::string> environment();

// Sets a variable of this process's environment; nullptr removes it.
void setEnvironment(const char *name, const char *value);

// Makes a symbolic link at `link` to `target` (which need not exist); false,
// with the reason in `why`, where none can be made.
bool makeLink(const std::filesystem::path &target, const std::filesystem::path &link, std::string &why);
// Whether a symbolic link (on Windows a reparse point) holds the name,
// whatever it points to.
bool isLink(const std::filesystem::path &path);

// Sets this process's file-creation mask; false where there is none.
bool setUmask(unsigned mask);

// From now on this process's writes beyond `bytes` of any file fail, as on
// a full disk (RLIMIT_FSIZE), with SIGXFSZ ignored, as the panel program
// ignores it; Windows, which has no such limit, gets it from the program's
// own stand-in for WriteFile in the imports of the program and its
// libraries. False where no such limit can be set.
bool limitFileSize(std::uint64_t bytes);

// From now on `hook` runs at the start of every flush to disk this process
// makes (POSIX: its own fdatasync and fsync come before the C library's,
// so the executable exports its symbols; Windows: the imports of
// FlushFileBuffers are pointed at its own), and flushesFinished() counts
// those that have returned. False where flushes cannot be watched.
bool watchFlushes(void (*hook)());
int flushesFinished();

} // namespace simtest
