#include "TokenFile.h"

#include "Quote.h"
#include "RandomHex.h"

#include <algorithm>
#include <string_view>

#if defined(_WIN32)
#include "WideText.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace korvex::service {

namespace {

constexpr std::size_t ShortestToken = 16;

// What reading the file came to.
struct Read
{
    enum Outcome { Text, Missing, Refused };
    Outcome outcome = Text;
    std::string text; // Text: at most TokenFileLimit + 1 bytes of the file; Refused: why not
};

// What making the file came to.
struct Made
{
    enum Outcome { Done, Taken, Failed }; // Taken: another start made it first
    Outcome outcome = Done;
    std::string error; // Failed: why, as the system says it
};

const std::string NotRegular = "is not a regular file";

#if defined(_WIN32)

// Windows: no owner or mode is looked at (its files have access lists).

struct Handle
{
    HANDLE handle;
    explicit Handle(HANDLE opened) : handle(opened) {}
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&) = delete;
    Handle &operator=(Handle &&) = delete;
};

Read readFile(const std::string &path)
{
    const Handle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return {Read::Missing, {}};
        return {Read::Refused, "cannot read it: " + win32::systemError(error)};
    }
    // A pipe, a console or NUL is not a file on a disk.
    if (GetFileType(file.handle) != FILE_TYPE_DISK)
        return {Read::Refused, NotRegular};
    std::string text(TokenFileLimit + 1, '\0');
    DWORD got = 0;
    if (ReadFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) == 0)
        return {Read::Refused, "cannot read it: " + win32::systemError(GetLastError())};
    text.resize(got);
    return {Read::Text, std::move(text)};
}

Made makeFile(const std::string &path, const std::string &token)
{
    const std::wstring name = win32::widen(path);
    const std::wstring temporary = name + L"." + win32::widen(randomHex(6)) + L".tmp";
    DWORD error = 0;
    {
        const Handle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.handle == INVALID_HANDLE_VALUE)
            return {Made::Failed, win32::systemError(GetLastError())};
        const std::string line = token + "\n";
        DWORD written = 0;
        if (WriteFile(file.handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) == 0
            || written != line.size() || FlushFileBuffers(file.handle) == 0)
            error = GetLastError();
    }
    // Without MOVEFILE_REPLACE_EXISTING: it fails when the name is taken.
    if (error == 0 && MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH) == 0)
        error = GetLastError();
    if (error != 0)
        DeleteFileW(temporary.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return {Made::Taken, {}};
    if (error != 0)
        return {Made::Failed, win32::systemError(error)};
    return {Made::Done, {}};
}

#else

struct Descriptor
{
    int fd;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&) = delete;
    Descriptor &operator=(Descriptor &&) = delete;
};

Read cannotRead(int error) { return {Read::Refused, std::string("cannot read it: ") + std::strerror(error)}; }

Read readFile(const std::string &path)
{
    // Looked at before it is opened, so that a device is never opened, and
    // again once open, for what was opened. O_NONBLOCK: a FIFO put in its
    // place meanwhile opens without waiting for a writer.
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Read{Read::Missing, {}} : cannotRead(errno);
    if (!S_ISREG(info.st_mode))
        return {Read::Refused, NotRegular};
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0)
        return cannotRead(errno);
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return {Read::Refused, NotRegular};
    if (info.st_uid != ::geteuid())
        return {Read::Refused,
                "belongs to another user (" + std::to_string(info.st_uid) + "): use a token file of your own"};
    if ((info.st_mode & 077U) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777U));
        return {Read::Refused, std::string("other users may read or write it (mode ") + mode
                                   + "): make it yours alone with chmod 600 " + korvex::quoted(path, path.size())};
    }
    std::string text(TokenFileLimit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t read = ::read(file.fd, text.data() + got, text.size() - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return cannotRead(errno);
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    text.resize(got);
    return {Read::Text, std::move(text)};
}

Made makeFile(const std::string &path, const std::string &token)
{
    std::string temporary = path + ".XXXXXX";
    int error = 0;
    {
        const Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC)); // mode 0600
        if (file.fd < 0)
            return {Made::Failed, std::strerror(errno)};
        const std::string line = token + "\n";
        const ssize_t written = ::write(file.fd, line.data(), line.size());
        if (written != static_cast<ssize_t>(line.size()))
            error = written < 0 ? errno : ENOSPC;
        else if (::fsync(file.fd) != 0)
            error = errno;
    }
    // link() never replaces: it fails when the name is taken.
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    ::unlink(temporary.c_str());
    if (error == EEXIST)
        return {Made::Taken, {}};
    if (error != 0)
        return {Made::Failed, std::strerror(error)};
    return {Made::Done, {}};
}

#endif

std::string_view withoutBlanks(std::string_view text)
{
    constexpr std::string_view Blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

} // namespace

std::string newToken() { return randomHex(32); }

std::variant<std::string, TokenFileError> tokenFromFile(const std::string &path)
{
    const auto refused = [&path](const std::string &why) {
        return TokenFileError{"--token-file " + korvex::quoted(path) + ": " + why};
    };
    Read read = readFile(path);
    if (read.outcome == Read::Missing) {
        std::string token = newToken();
        const Made made = makeFile(path, token);
        if (made.outcome == Made::Done)
            return token;
        if (made.outcome == Made::Failed)
            return refused("cannot create it: " + made.error);
        read = readFile(path);
        if (read.outcome == Read::Missing)
            return refused("cannot create it: the name is taken, but not by a file");
    }
    if (read.outcome == Read::Refused)
        return refused(read.text);
    if (read.text.size() > TokenFileLimit)
        return refused("holds more than " + std::to_string(TokenFileLimit) + " bytes: it is not a token file");
    const std::string_view token = withoutBlanks(read.text);
    const bool visible = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (token.size() < ShortestToken || !visible)
        return refused("the token must be one line of at least " + std::to_string(ShortestToken)
                       + " visible ASCII characters");
    return std::string(token);
}

} // namespace korvex::service
