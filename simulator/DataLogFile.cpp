#include "DataLogFile.h"

#include "Diagnostics.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzsim {
namespace {

constexpr int kMaxNameAttempts = 10000;

// mkdir -p with mode 0700 for every folder it creates. Existing folders are
// left as they are (including symbolic links to folders: the user's choice).
bool makeFolders(const std::string &dir, std::string &error)
{
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string prefix = dir.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the data folder " + prefix + ": " + errorText(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

std::string baseName(std::time_t when)
{
    std::tm local{};
    char stamp[32] = "00000000-000000";
    if (::localtime_r(&when, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("scan-") + stamp;
}

} // namespace

FileHandle::~FileHandle() { close(); }

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int FileHandle::release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int FileHandle::close() noexcept
{
    if (m_fd < 0)
        return 0;
    // Linux releases the descriptor even when close() reports an error, so
    // it is never retried.
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 ? 0 : errno;
}

std::optional<DataLogFile> createDataLog(const std::string &dir, std::time_t when, std::string &error)
{
    if (dir.empty()) {
        error = "no data folder: HOME is not set and QZSIM_DATA_DIR is not given";
        return std::nullopt;
    }
    if (!makeFolders(dir, error))
        return std::nullopt;

    const FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        error = "cannot open the data folder " + dir + ": " + errorText(errno);
        return std::nullopt;
    }

    const std::string base = baseName(when);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string name = base + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + ".csv";
        const std::string path = dir + "/" + name;
        // O_EXCL: an existing name (a file, or a link even to nowhere) is
        // never opened; O_NOFOLLOW makes sure of the same for links.
        const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return DataLogFile{FileHandle(fd), path};
        const int openError = errno;
        if (openError != EEXIST && openError != ELOOP) {
            error = "cannot create the data log " + path + ": " + errorText(openError);
            return std::nullopt;
        }
        struct stat st
        {};
        if (openError == ELOOP
            || (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
            error = "the data log name " + path + " is taken by a symbolic link; refusing to write through it";
            return std::nullopt;
        }
        // Taken by an earlier data log (or anything else): try the next name.
    }
    error = "cannot create a data log in " + dir + ": every name for " + base + " is taken";
    return std::nullopt;
}

int writeAll(int fd, const char *data, std::size_t size, std::size_t &written) noexcept
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace qzsim
