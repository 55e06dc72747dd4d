// Platform.h on Windows.
#include "Platform.h"
#include "WideText.h"

#include <knownfolders.h>
#include <pthread.h> // pthread_gethandle: std::thread is a winpthreads thread with the -posix compilers
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qzsim::platform {
namespace {

// Windows' own text for an error, as UTF-8, with its number.
Error describe(DWORD code) { return korvex::win32::systemError(code); }

Error lastError() { return describe(GetLastError()); }

Error errorUnless(BOOL succeeded) { return succeeded ? Error() : lastError(); }

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool isFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The refusal of a name that a reparse point holds, naming its kind; empty
// when none does. Its own attributes are read, not those of its target.
Error refuseReparsePoint(const std::filesystem::path &path)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return {};
    const DWORD tag = found.dwReserved0;
    const char *kind = tag == IO_REPARSE_TAG_SYMLINK       ? "a symbolic link"
                       : tag == IO_REPARSE_TAG_MOUNT_POINT ? "a junction"
                                                           : "a reparse point";
    return "the name is taken by " + std::string(kind) + "; refusing to write through it";
}

HANDLE handleOf(std::thread &thread) { return static_cast<HANDLE>(pthread_gethandle(thread.native_handle())); }

bool hasEnded(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

} // namespace

File::~File()
{
    if (isOpen())
        CloseHandle(handleOf(m_handle));
}

Error File::create(const std::filesystem::path &path, bool &exists)
{
    // A reparse point (a symbolic link, a junction) at the name is refused
    // here, wherever or whether it points: std::filesystem's status calls
    // follow links in the MinGW build and cannot tell one from its target.
    if (Error refused = refuseReparsePoint(path); !refused.empty())
        return refused;
    // Any other name that is taken counts, a folder too.
    exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists)
        return {};
    // CREATE_NEW fails on an existing name; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps a reparse point made in between from being followed. Readers
    // may open the data log while it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (Error refused = refuseReparsePoint(path); !refused.empty())
            return refused;
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        return exists ? Error() : describe(code);
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return {};
}

Error File::write(std::string_view bytes, std::size_t &written)
{
    constexpr std::size_t MostAtOnce = 1U << 30;
    for (written = 0; written < bytes.size();) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - written, MostAtOnce));
        DWORD n = 0;
        if (!WriteFile(handleOf(m_handle), bytes.data() + written, chunk, &n, nullptr))
            return lastError();
        if (n == 0)
            return describe(ERROR_WRITE_FAULT);
        written += n;
    }
    return {};
}

Error File::truncate(std::uint64_t size)
{
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handleOf(m_handle), end, nullptr, FILE_BEGIN))
        return lastError();
    return errorUnless(SetEndOfFile(handleOf(m_handle)));
}

Error File::flush() { return errorUnless(FlushFileBuffers(handleOf(m_handle))); }

Error File::close()
{
    // The handle is gone even when CloseHandle reports an error: no retry.
    return isOpen() ? errorUnless(CloseHandle(handleOf(std::exchange(m_handle, NoHandle)))) : Error();
}

Error createFolders(const std::filesystem::path &folder)
{
    std::filesystem::path prefix;
    for (const std::filesystem::path &part : folder) {
        prefix /= part;
        // The drive or share itself is there or not; it is never made.
        if (!prefix.has_relative_path())
            continue;
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return lastError();
    }
    // Whatever holds the name now must be a folder (or a link to one).
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    return isFolder(attributes) ? Error() : describe(ERROR_DIRECTORY);
}

std::filesystem::path defaultDataFolder()
{
    std::filesystem::path base;
    wchar_t *known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)))
        base = known;
    CoTaskMemFree(known);
    if (!base.is_absolute())
        base = environmentPath("LOCALAPPDATA").value_or(std::filesystem::path());
    if (!base.is_absolute())
        return {};
    return base / "korvex-panel" / "datalogs";
}

std::optional<std::filesystem::path> environmentPath(const char *name)
{
    // Windows' own wide block: getenv's ANSI code page holds few scripts,
    // and in a program with a narrow main() even the runtime's wide copy is
    // made from its ANSI one.
    const std::wstring wideName(name, name + std::strlen(name)); // the names are ASCII
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        if (n < value.size()) {
            value.resize(n);
            return std::filesystem::path(value);
        }
        value.resize(n); // too short: n counts the terminating '\0' as well
    }
}

// The library's static destructors run in DllMain with the loader lock held,
// which a thread needs in order to end, and by then the code it returns
// through is about to be unmapped. At a normal exit Windows has already
// ended every other thread, wherever it was: that is the abrupt end.
bool endedAbruptly(std::thread &thread) { return thread.joinable() && hasEnded(handleOf(thread)); }

bool endWhereItWaits(std::thread &thread)
{
    // Released, it would return into code that is about to be unmapped, and
    // its end would wait for the loader lock: it is ended where it waits,
    // unless the process's exit has done so already.
    const HANDLE handle = handleOf(thread);
    if (hasEnded(handle) || (TerminateThread(handle, 0) && WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0))
        thread.join();
    else
        thread.detach(); // it waits for good, until the process's exit ends it
    return true;
}

} // namespace qzsim::platform
