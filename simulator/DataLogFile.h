// Creating the data-log file of a scan, safely: the folder is made when it
// is missing, an existing file is never opened (so never overwritten), and a
// symbolic link at the chosen name is refused rather than followed.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace qzsim {

// An open file descriptor, closed when the object goes.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle &&other) noexcept : m_fd(other.release()) {}
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool valid() const noexcept { return m_fd >= 0; }
    int release() noexcept;
    // Closes now; returns 0 or the errno of close().
    int close() noexcept;

private:
    int m_fd = -1;
};

struct DataLogFile
{
    FileHandle file;
    std::string path;
};

// Creates a new, empty data log in dir, named after the local time `when`:
// scan-YYYYMMDD-HHMMSS.csv, or with -2, -3, ... before ".csv" when that
// name is taken. dir and its missing parents are created with mode 0700.
// On failure returns nothing and sets error to a sentence for the user.
std::optional<DataLogFile> createDataLog(const std::string &dir, std::time_t when, std::string &error);

// Writes all of data, retrying short writes and interruptions. Returns 0,
// or the errno of the write that failed; written tells how much got out.
int writeAll(int fd, const char *data, std::size_t size, std::size_t &written) noexcept;

} // namespace qzsim
