#include "Journal.h"

#ifdef _WIN32
#include "WideText.h"
#else
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvex::headless {

namespace {

std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// A line written in part is left so: writing the rest after it could put
// it after another program's line.
std::string shortWrite(const std::filesystem::path &path, std::size_t written, std::size_t size)
{
    return "cannot write to the journal " + utf8(path) + ": only " + std::to_string(written) + " of "
           + std::to_string(size) + " bytes written";
}

} // namespace

#ifdef _WIN32

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string failed(const char *what, const std::filesystem::path &path)
{
    return std::string(what) + " " + utf8(path) + ": " + win32::systemError(GetLastError());
}

} // namespace

std::unique_ptr<Journal> Journal::open(const std::filesystem::path &path, std::string &failure)
{
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = failed("cannot open the journal", path);
        return nullptr;
    }
    return std::unique_ptr<Journal>(new Journal(path, reinterpret_cast<std::intptr_t>(handle)));
}

Journal::~Journal() { CloseHandle(handleOf(m_handle)); }

std::optional<std::string> Journal::append(std::string_view line)
{
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    if (!WriteFile(handleOf(m_handle), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return failed("cannot write to the journal", m_path);
    if (written != text.size())
        return shortWrite(m_path, written, text.size());
    return std::nullopt;
}

std::optional<std::string> Journal::flush()
{
    if (!FlushFileBuffers(handleOf(m_handle)))
        return failed("cannot flush the journal", m_path);
    return std::nullopt;
}

std::string hostName()
{
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return win32::narrow({name, size});
}

#else

namespace {

int descriptorOf(std::intptr_t handle) { return static_cast<int>(handle); }

std::string failed(const char *what, const std::filesystem::path &path, int error)
{
    return std::string(what) + " " + utf8(path) + ": " + std::strerror(error);
}

} // namespace

std::unique_ptr<Journal> Journal::open(const std::filesystem::path &path, std::string &failure)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = failed("cannot open the journal", path, errno);
        return nullptr;
    }
    return std::unique_ptr<Journal>(new Journal(path, fd));
}

Journal::~Journal() { ::close(descriptorOf(m_handle)); }

std::optional<std::string> Journal::append(std::string_view line)
{
    std::string text(line);
    text += '\n';
    ssize_t written = -1;
    do
        written = ::write(descriptorOf(m_handle), text.data(), text.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return failed("cannot write to the journal", m_path, errno);
    if (static_cast<std::size_t>(written) != text.size())
        return shortWrite(m_path, static_cast<std::size_t>(written), text.size());
    return std::nullopt;
}

std::optional<std::string> Journal::flush()
{
    int result = -1;
    do
        result = ::fsync(descriptorOf(m_handle));
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return failed("cannot flush the journal", m_path, errno);
    return std::nullopt;
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

#endif

} // namespace korvex::headless
