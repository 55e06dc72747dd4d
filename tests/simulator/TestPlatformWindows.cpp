// TestPlatform.h on Windows, with the wide (UTF-16) Win32 functions; the
// strings of TestPlatform.h are UTF-8.
#include "TestPlatform.h"
#include "WideText.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

namespace simtest {
namespace {

using korvex::win32::narrow;
using korvex::win32::systemError;
using korvex::win32::widen;

// `path` made absolute. One with a root but no drive ("/work/build/x.dll",
// as a build run under Wine names its files) is on the drive this program
// runs from, whatever the working folder's drive is.
std::filesystem::path fullPath(const std::filesystem::path &path)
{
    std::filesystem::path resolved = path;
    if (path.has_root_directory() && !path.has_root_name()) {
        wchar_t self[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            resolved = std::filesystem::path(self).root_name() / path;
    }
    std::error_code unknown;
    std::filesystem::path absolute = std::filesystem::absolute(resolved, unknown);
    return unknown ? resolved : absolute.make_preferred();
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds a space, a tab or a quote (or is empty); inside the
// quotes a '"' and the backslashes right before a '"' or the closing quote
// are escaped with a backslash each.
std::wstring quotedArgument(std::wstring_view arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L'"';
}

// The variables as CreateProcessW takes them: "NAME=value\0" each, sorted by
// name without regard to case, then one more '\0'.
std::wstring environmentBlock(const std::vector<std::string> &env)
{
    std::vector<std::wstring> items;
    for (const std::string &item : env)
        items.push_back(widen(item));
    // The name ends at the first '=' after its first character: "=C:=C:\x"
    // (the working folder of drive C:) is named "=C:".
    const auto name = [](const std::wstring &item) { return std::wstring_view(item).substr(0, item.find(L'=', 1)); };
    std::stable_sort(items.begin(), items.end(), [&](const std::wstring &x, const std::wstring &y) {
        const std::wstring_view a = name(x);
        const std::wstring_view b = name(y);
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE)
               == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring &item : items)
        block += item + L'\0';
    return block + L'\0'; // an empty environment is two '\0' as well
}

// Closes a HANDLE when it goes.
struct Handle
{
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void reset()
    {
        if (h != nullptr)
            CloseHandle(std::exchange(h, nullptr));
    }
};

// A pipe whose read end this process keeps and whose write end a child
// inherits; a thread collects what arrives until the last writer closes it.
class Capture
{
public:
    explicit Capture(std::string &text)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 0))
            return;
        m_read.h = read;
        m_write.h = write;
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        m_reader = std::thread([this, &text] {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(m_read.h, buffer, sizeof buffer, &n, nullptr) && n > 0)
                text.append(buffer, n);
        });
    }
    ~Capture()
    {
        m_write.reset();
        if (m_reader.joinable())
            m_reader.join();
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    [[nodiscard]] HANDLE writeEnd() const { return m_write.h; }
    // This process's copy of the write end, once the child has its own.
    void closeWriteEnd() { m_write.reset(); }

private:
    Handle m_read;
    Handle m_write;
    std::thread m_reader;
};

} // namespace

bool SharedLibrary::load(const std::filesystem::path &path)
{
    // By its full path, and the DLLs it imports are looked for beside it.
    m_path = fullPath(path);
    m_handle = LoadLibraryExW(m_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m_handle == nullptr)
        m_error = "cannot load " + narrow(m_path.native()) + ": " + systemError(GetLastError());
    return m_handle != nullptr;
}

void *SharedLibrary::find(const char *name) const
{
    return m_handle ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

bool SharedLibrary::unload()
{
    if (m_handle == nullptr)
        return true;
    FreeLibrary(static_cast<HMODULE>(std::exchange(m_handle, nullptr)));
    HMODULE again = nullptr;
    return !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, m_path.c_str(), &again);
}

namespace {

// Starts the program with the pipes as its standard output and error and
// waits for it, 60 s at most; returns why not, empty when it ran.
std::string startAndWait(const std::filesystem::path &executable, std::wstring commandLine, std::wstring block,
                         const std::filesystem::path &folder, Capture &out, Capture &err, int &exitCode)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const Handle input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (out.writeEnd() == nullptr || err.writeEnd() == nullptr || input.h == nullptr)
        return "no pipes or no NUL for the program: " + systemError(GetLastError());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.h;
    startup.hStdOutput = out.writeEnd();
    startup.hStdError = err.writeEnd();
    PROCESS_INFORMATION process{};
    // No console of its own: standard output and error are the pipes.
    // Wine reports ERROR_INTERNAL_ERROR when the new process died in its
    // own start-up, before any of the program ran; on a loaded machine that
    // happens now and then, so such a start is tried again, a few times.
    // Nothing was written to the pipes, and any other failure is reported.
    constexpr int Attempts = 4;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(), folder.c_str(), &startup,
                           &process))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == Attempts)
            return "cannot start " + narrow(executable.native()) + " (attempt " + std::to_string(attempt)
                   + "): " + systemError(error);
        Sleep(200);
    }
    const Handle child(process.hProcess);
    CloseHandle(process.hThread);
    out.closeWriteEnd();
    err.closeWriteEnd();
    if (WaitForSingleObject(child.h, 60'000) == WAIT_TIMEOUT) {
        TerminateProcess(child.h, 1);
        WaitForSingleObject(child.h, INFINITE);
        return {}; // killed: no exit code of its own
    }
    DWORD code = 0;
    if (GetExitCodeProcess(child.h, &code))
        exitCode = static_cast<int>(code);
    return {};
}

} // namespace

ProgramRun runProgram(const std::filesystem::path &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::filesystem::path &workDir)
{
    const std::filesystem::path executable = fullPath(program);
    // The program's name is read up to its closing quote, with no escapes:
    // a file name cannot hold a '"'.
    std::wstring commandLine = L"\"" + executable.native() + L"\"";
    for (const std::string &arg : args)
        commandLine += L" " + quotedArgument(widen(arg));

    ProgramRun run;
    std::string failure;
    {
        Capture out(run.out);
        Capture err(run.err);
        failure = startAndWait(executable, std::move(commandLine), environmentBlock(env), fullPath(workDir), out, err,
                               run.exitCode);
    } // the readers have all of it once the child and its pipes are gone
    if (!failure.empty())
        run.err += "simtest: " + failure + "\n";
    // Read as text, as the program wrote it: its C runtime ends lines with
    // "\r\n" on Windows.
    for (std::string *text : {&run.out, &run.err})
        for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at))
            text->erase(at, 1);
    return run;
}

void killThisProcess()
{
    TerminateProcess(GetCurrentProcess(), 137);
    std::abort(); // not reached: the calling thread ends with the others
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    wchar_t *strings = GetEnvironmentStringsW();
    for (const wchar_t *item = strings; item != nullptr && *item != L'\0'; item += wcslen(item) + 1)
        env.push_back(narrow(item));
    FreeEnvironmentStringsW(strings);
    return env;
}

void setEnvironment(const char *name, const char *value)
{
    // The C runtime's copies, which getenv reads, and Windows' own block.
    // "NAME=" removes the variable: an empty value removes it too.
    const std::wstring item = widen(name) + L"=" + (value != nullptr ? widen(value) : std::wstring());
    _wputenv(item.c_str());
}

bool makeLink(const std::filesystem::path &target, const std::filesystem::path &link, std::string &why)
{
    // Without administrator rights only where Developer Mode allows it.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        why = "CreateSymbolicLinkW: " + systemError(GetLastError());
        return false;
    }
    // Wine's CreateSymbolicLinkW reports success and makes nothing.
    why = isLink(link) ? "" : "CreateSymbolicLinkW reported success but made no link at " + narrow(link.native());
    return why.empty();
}

bool isLink(const std::filesystem::path &path)
{
    // The name's own attributes: std::filesystem follows links here.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool setUmask(unsigned /*mask*/) { return false; } // Windows has no file-creation mask

namespace {

// Windows has no file-size limit of a process, and a library's calls of
// Windows' own functions go straight to kernel32: no symbol of this program
// comes before them, as on POSIX. So the WriteFile and FlushFileBuffers
// imports of this program and of the libraries it has loaded (not Windows'
// own DLLs) are pointed at the stand-ins below, which call the real ones.

// Points every import of function by the modules outside the Windows
// folder at replacement; returns how many were changed.
int redirectImports(const char *function, const void *replacement)
{
    HMODULE modules[512];
    DWORD bytes = 0;
    wchar_t windows[MAX_PATH];
    const UINT windowsLength = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes) || windowsLength == 0
        || windowsLength >= MAX_PATH)
        return 0;
    int changed = 0;
    for (DWORD m = 0; m < bytes / sizeof(HMODULE) && m < std::size(modules); ++m) {
        wchar_t file[MAX_PATH];
        const DWORD length = GetModuleFileNameW(modules[m], file, MAX_PATH);
        if (length == 0
            || (length >= windowsLength
                && CompareStringOrdinal(file, static_cast<int>(windowsLength), windows, static_cast<int>(windowsLength),
                                        TRUE)
                       == CSTR_EQUAL))
            continue;
        auto *base = reinterpret_cast<unsigned char *>(modules[m]);
        const auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY &imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress == 0)
            continue;
        for (auto *dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
             dll->Name != 0 && dll->OriginalFirstThunk != 0; ++dll) {
            const auto *name = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + dll->OriginalFirstThunk);
            auto *slot = reinterpret_cast<IMAGE_THUNK_DATA *>(base + dll->FirstThunk);
            for (; name->u1.AddressOfData != 0; ++name, ++slot) {
                if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)
                    || std::strcmp(reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + name->u1.AddressOfData)->Name,
                                   function)
                           != 0)
                    continue;
                DWORD was = 0;
                if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was))
                    continue;
                slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
                ++changed;
            }
        }
    }
    return changed;
}

template <typename Fn>
Fn kernel32(const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

std::atomic<std::uint64_t> g_sizeLimit{UINT64_MAX};

// WriteFile with the limit: a write to a file on disk that would cross it
// writes up to it, and one that starts there fails as on a full disk, as
// RLIMIT_FSIZE has POSIX's write() do.
BOOL WINAPI limitedWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    static const auto real = kernel32<decltype(&WriteFile)>("WriteFile");
    LARGE_INTEGER at{};
    if (overlapped == nullptr && GetFileType(file) == FILE_TYPE_DISK
        && SetFilePointerEx(file, LARGE_INTEGER{}, &at, FILE_CURRENT)) {
        const std::uint64_t limit = g_sizeLimit.load();
        const auto from = static_cast<std::uint64_t>(at.QuadPart);
        if (from >= limit && bytes > 0) {
            if (written != nullptr)
                *written = 0;
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        bytes = static_cast<DWORD>(std::min<std::uint64_t>(bytes, limit - std::min(from, limit)));
    }
    return real(file, data, bytes, written, overlapped);
}

std::atomic<void (*)()> g_flushHook{nullptr};
std::atomic<int> g_flushesFinished{0};

BOOL WINAPI watchedFlushFileBuffers(HANDLE file)
{
    static const auto real = kernel32<decltype(&FlushFileBuffers)>("FlushFileBuffers");
    if (void (*hook)() = g_flushHook.load())
        hook();
    const BOOL flushed = real(file);
    ++g_flushesFinished;
    return flushed;
}

} // namespace

bool limitFileSize(std::uint64_t bytes)
{
    g_sizeLimit = bytes;
    return redirectImports("WriteFile", reinterpret_cast<const void *>(&limitedWriteFile)) > 0;
}

bool watchFlushes(void (*hook)())
{
    g_flushHook = hook;
    return redirectImports("FlushFileBuffers", reinterpret_cast<const void *>(&watchedFlushFileBuffers)) > 0;
}

int flushesFinished() { return g_flushesFinished.load(); }

} // namespace simtest
