// What the simulated library needs from the operating system beyond the
// standard library, in PlatformPosix.cpp and PlatformWindows.cpp alone. A call
// that can fail returns an Error: empty on success, else the system's own
// description ("No space left on device"). Nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qzsim::platform {

using Error = std::string;

// A data file open for writing; the destructor closes it, ignoring errors.
class File
{
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Creates a new file at `path`, mode 0644 less the umask, and opens it. A
    // name taken by anything, a symbolic link too (even one to nowhere), is
    // never opened or followed: that sets `exists` and is no error. On Windows
    // a reparse point (symbolic link, junction) at the name is an error.
    [[nodiscard]] Error create(const std::filesystem::path &path, bool &exists);

    // Writes all of `bytes`; on failure `written` tells how many reached the file.
    [[nodiscard]] Error write(std::string_view bytes, std::size_t &written);

    // Cuts the file back to its first `size` bytes; the next write goes there.
    [[nodiscard]] Error truncate(std::uint64_t size);

    // Returns once the data written so far is on the disk.
    [[nodiscard]] Error flush();

    // Closes the file, which is closed afterwards even when this fails.
    [[nodiscard]] Error close();

    [[nodiscard]] bool isOpen() const noexcept { return m_handle != NoHandle; }

private:
    // The POSIX descriptor or the Windows HANDLE; -1 is neither.
    static constexpr std::intptr_t NoHandle = -1;
    std::intptr_t m_handle = NoHandle;
};

// Creates `folder` and its missing parents, each for its owner only (POSIX:
// mode 0700 from the start; Windows: the default security), leaving existing
// folders and links to folders as they are. Fails where a part is no folder.
[[nodiscard]] Error createFolders(const std::filesystem::path &folder);

// Where data logs go without QZSIM_DATA_DIR (README.md, simulator/README.md);
// empty when no home folder is known.
std::filesystem::path defaultDataFolder();

// The environment variable `name` as a path; nothing when it is not set.
std::optional<std::filesystem::path> environmentPath(const char *name);

// The acquisition thread at the library's end, in its static destructors
// (unloading, or a normal exit).

// True when `thread`, which returns only once released, has ended all the
// same, at an unknown point of its work: never on POSIX.
[[nodiscard]] bool endedAbruptly(std::thread &thread);

// For `thread` waiting for its release, holding no lock and touching
// nothing more: true when it has been ended where it waits, at no further
// instruction; false when it is to be released and joined as ever (POSIX).
[[nodiscard]] bool endWhereItWaits(std::thread &thread);

} // namespace qzsim::platform
