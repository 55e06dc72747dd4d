// What the simulated library needs from the operating system beyond the
// standard library, implemented by PlatformPosix.cpp and PlatformWindows.cpp;
// no other file of the library calls the operating system. A call that can
// fail returns an Error: empty when it succeeded, else the system's own
// description ("No space left on device"). Nothing here throws except
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qzsim::platform {

using Error = std::string;

// A data file open for writing: opened by create(), closed by close() or,
// ignoring errors, by the destructor.
class File
{
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Creates a new file at `path`, mode 0644 less the umask, and opens it.
    // A name that is taken, by a file, a folder or a symbolic link (even one
    // that points nowhere), is never opened and a link never followed: that
    // sets `exists` and is no error. On Windows a reparse point (symbolic
    // link, junction) at the name is an error ("is taken by a symbolic
    // link"), since std::filesystem cannot see one there in the MinGW build.
    [[nodiscard]] Error create(const std::filesystem::path &path, bool &exists);

    // Writes all of `bytes`; on failure `written` tells how many reached the file.
    [[nodiscard]] Error write(std::string_view bytes, std::size_t &written);

    // Cuts the file back to its first `size` bytes; the next write goes there.
    [[nodiscard]] Error truncate(std::uint64_t size);

    // Returns once the data written so far is on the disk.
    [[nodiscard]] Error flush();

    // Closes the file, which is closed afterwards even when this fails.
    [[nodiscard]] Error close();

    [[nodiscard]] bool isOpen() const noexcept { return m_handle != kNone; }

private:
    // The POSIX descriptor or the Windows HANDLE; -1 is neither.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};

// Creates `folder` together with its missing parents, each accessible to its
// owner only (POSIX: mode 0700 from the start; Windows: the folder's default
// security). Existing folders, and links to folders, are left as they are.
// Fails when a part of `folder` exists but is no folder.
[[nodiscard]] Error createFolders(const std::filesystem::path &folder);

// The local calendar time of `when`; safe to call from any thread.
std::tm localTime(std::time_t when);

// Where data logs go when QZSIM_DATA_DIR is not set (README.md and
// simulator/README.md say where); empty when no home folder is known.
std::filesystem::path defaultDataFolder();

// The environment variable `name` as a path; nothing when it is not set. On
// Windows from the wide environment, so that any folder name comes through
// whole (getenv's ANSI code page holds few scripts).
std::optional<std::filesystem::path> environmentPath(const char *name);

// The acquisition thread at the library's end, which comes in its static
// destructors. On POSIX (dlclose, exit) the thread runs on meanwhile and can
// end and be joined as ever. On Windows the destructors run in DllMain with
// the loader lock held, which a thread needs in order to end, and by the time
// it could, the code it returns through is gone; and at a normal exit Windows
// has already ended every other thread, wherever it was.

// True when `thread`, which returns only once released, has ended all the
// same, at an unknown point of its work (Windows, at the process's exit).
[[nodiscard]] bool endedAbruptly(std::thread &thread);

// At the library's end, does away with `thread`, which waits for its release
// holding no lock and touching nothing more: on Windows ends it where it
// waits (TerminateThread: it runs no further instruction and needs no loader
// lock) and returns true. False on POSIX, where it is released and joined as
// ever.
[[nodiscard]] bool endWhereItWaits(std::thread &thread);

} // namespace qzsim::platform
