// Platform.h on Linux and other POSIX systems.
#include "Platform.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzsim::platform {
namespace {

Error describe(int error) { return std::generic_category().message(error); }

// The error of a call that returned `result`: none when it is 0, else errno.
Error errorOf(int result) { return result == 0 ? Error() : describe(errno); }

bool isAbsolute(const char *path) { return path != nullptr && path[0] == '/'; }

} // namespace

File::~File()
{
    if (isOpen())
        ::close(static_cast<int>(m_handle));
}

Error File::create(const std::filesystem::path &path, bool &exists)
{
    // O_EXCL fails on any existing name, and a symbolic link counts as one
    // wherever it points: it is never followed. Every write goes to the end
    // (O_APPEND), which after truncate() is where the file was cut.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    exists = fd < 0 && errno == EEXIST;
    if (fd >= 0)
        m_handle = fd;
    return fd >= 0 || exists ? Error() : errorOf(-1);
}

Error File::write(std::string_view bytes, std::size_t &written)
{
    for (written = 0; written < bytes.size();) {
        const ssize_t n = ::write(static_cast<int>(m_handle), bytes.data() + written, bytes.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            return n == 0 ? describe(EIO) : errorOf(-1);
    }
    return {};
}

Error File::truncate(std::uint64_t size) { return errorOf(::ftruncate(static_cast<int>(m_handle), off_t(size))); }

Error File::flush() { return errorOf(::fdatasync(static_cast<int>(m_handle))); }

Error File::close()
{
    // The descriptor is gone even when close() reports an error: no retry.
    return isOpen() ? errorOf(::close(static_cast<int>(std::exchange(m_handle, NoHandle)))) : Error();
}

Error createFolders(const std::filesystem::path &folder)
{
    // One by one, so that each new folder has mode 0700 from the start
    // (std::filesystem would make it open to others, to be changed after).
    std::filesystem::path prefix;
    for (const std::filesystem::path &part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return errorOf(-1);
    }
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return {};
    return error ? error.message() : describe(ENOTDIR);
}

std::filesystem::path defaultDataFolder()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (!isAbsolute(xdg) && !isAbsolute(home)
        && ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        home = found->pw_dir; // no usable HOME: the user database
    if (isAbsolute(xdg))
        return std::filesystem::path(xdg) / "korvex-panel" / "datalogs";
    if (isAbsolute(home))
        return std::filesystem::path(home) / ".local" / "share" / "korvex-panel" / "datalogs";
    return {};
}

std::optional<std::filesystem::path> environmentPath(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? std::optional<std::filesystem::path>(value) : std::nullopt;
}

bool endedAbruptly(std::thread & /*thread*/) { return false; } // threads end only by returning

bool endWhereItWaits(std::thread & /*thread*/) { return false; }

} // namespace qzsim::platform
