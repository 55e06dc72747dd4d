// What the simulated library needs from the operating system beyond the
// standard library: the data file itself, owner-only folders, the local
// time, the default data folder, paths from the environment and its thread
// at the library's end. PlatformPosix.cpp implements it for Linux
// and other POSIX systems, PlatformWindows.cpp for Windows; no other file of
// the library calls the operating system.
//
// Errors: a call that can fail returns an Error, empty when it succeeded and
// otherwise the system's own description of what went wrong ("No space left
// on device"), which the caller builds into its message. Nothing here throws
// except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qzsim::platform {

using Error = std::string;

// A data file open for writing. Only create() opens it; it is closed by
// close() or, ignoring errors, by the destructor.
class File
{
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Creates a new file at `path` and opens it for writing, but never opens
    // anything that exists already: when the name is taken, by a file, a
    // folder or a symbolic link (even one that points nowhere), it opens
    // nothing, sets `exists` and returns no error. A link is never followed.
    // POSIX: open(O_CREAT | O_EXCL | O_NOFOLLOW), mode 0644 less the umask.
    // Windows: CreateFileW(CREATE_NEW) with FILE_FLAG_OPEN_REPARSE_POINT, so
    // that no reparse point (symbolic link, junction) is ever followed; a
    // reparse point at the name is an error ("is taken by a symbolic link"),
    // since std::filesystem cannot see one there in the MinGW build.
    [[nodiscard]] Error create(const std::filesystem::path &path, bool &exists);

    // Writes all of `bytes`, carrying on after short writes and
    // interruptions. On failure `written` tells how many reached the file.
    [[nodiscard]] Error write(std::string_view bytes, std::size_t &written);

    // Cuts the file back to its first `size` bytes; the next write goes
    // there. POSIX: ftruncate and lseek; Windows: SetFilePointerEx and
    // SetEndOfFile.
    [[nodiscard]] Error truncate(std::uint64_t size);

    // Returns once the data written so far is on the disk.
    // POSIX: fdatasync; Windows: FlushFileBuffers.
    [[nodiscard]] Error flush();

    // Closes the file. It is closed afterwards even when this fails.
    [[nodiscard]] Error close();

    [[nodiscard]] bool isOpen() const noexcept { return m_handle != kNone; }

private:
    // The POSIX descriptor or the Windows HANDLE; -1 is neither a valid
    // descriptor nor a valid HANDLE (INVALID_HANDLE_VALUE).
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};

// Creates `folder` together with its missing parents, each accessible to
// its owner only (POSIX: mode 0700 from the start; Windows: the folder's
// default security). Existing folders, and links to folders, are left as
// they are. Fails when `folder`, or a part of it, exists but is no folder.
[[nodiscard]] Error createFolders(const std::filesystem::path &folder);

// The local calendar time of `when`, safe to call from any thread
// (localtime_r; localtime_s).
std::tm localTime(std::time_t when);

// Where data logs go when QZSIM_DATA_DIR is not set: on POSIX
// $XDG_DATA_HOME/korvex-panel/datalogs, or when XDG_DATA_HOME is unset or
// relative $HOME/.local/share/korvex-panel/datalogs, with the home folder
// from the user database when HOME is unset or relative; on Windows
// %LOCALAPPDATA%\korvex-panel\datalogs. Empty when no home folder is known.
std::filesystem::path defaultDataFolder();

// The environment variable `name` as a path; nothing when it is not set.
// Windows: read from the wide (UTF-16) environment, so that any folder name
// comes through whole (getenv gives it in the ANSI code page, which holds
// few scripts). POSIX: its bytes as they are.
std::optional<std::filesystem::path> environmentPath(const char *name);

// The library's acquisition thread at the library's own end, which comes in
// its static destructors. On POSIX (dlclose, exit) the thread runs on
// meanwhile, and it can end and be joined as ever. On Windows the
// destructors run in DllMain with the loader lock held, which a thread
// needs in order to end: a thread told to return there cannot finish before
// the unloading is over, and by then the code it returns through is gone.
// And at a process's normal exit Windows has ended every other thread,
// wherever it was, before the library hears of it.

// True when `thread`, which returns only when it is released, has ended
// all the same, at an unknown point of its work: on Windows, ended by its
// process's exit. Never on POSIX.
[[nodiscard]] bool endedAbruptly(std::thread &thread);

// At the library's end, does away with `thread`, which waits, holding no
// lock and touching nothing more, for `release` to let it return. POSIX:
// release() and join. Windows: it is ended where it waits (TerminateThread:
// it runs no further instruction and needs no loader lock) and joined;
// `release` is not called.
void letGoAtLibraryEnd(std::thread &thread, const std::function<void()> &release);

} // namespace qzsim::platform
