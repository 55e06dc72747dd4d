// A command after a scan on Windows: %ComSpec% /d /s /c "COMMAND" by
// CreateProcessW. With /s, cmd takes off the first and the last quote and
// runs the rest as typed, whatever quotes COMMAND holds itself.
#include "AfterScanRun.h"

#include "WideText.h"

#include <cwctype>

namespace korvex::headless {

namespace {

std::wstring shell()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = GetEnvironmentVariableW(L"ComSpec", path.data(), static_cast<DWORD>(path.size()));
    if (size >= path.size()) {
        path.resize(size);
        size = GetEnvironmentVariableW(L"ComSpec", path.data(), static_cast<DWORD>(path.size()));
    }
    if (size == 0 || size >= path.size())
        return L"cmd.exe";
    path.resize(size);
    return path;
}

bool sameName(std::wstring_view one, std::wstring_view other)
{
    if (one.size() != other.size())
        return false;
    for (std::size_t at = 0; at < one.size(); ++at)
        if (std::towupper(one[at]) != std::towupper(other[at]))
            return false;
    return true;
}

// The program's environment block without the job's names (which Windows
// compares without case), then the job's variables.
std::wstring environmentOf(const AfterScan::Job &job)
{
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto &[name, value] : job.environment)
        added.emplace_back(win32::widen(name), win32::widen(value));
    std::wstring block;
    wchar_t *const strings = GetEnvironmentStringsW();
    for (const wchar_t *entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Names such as "=C:" start with their "=".
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        bool replaced = false;
        for (const auto &variable : added)
            replaced = replaced || sameName(name, variable.first);
        if (!replaced)
            block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
    for (const auto &[name, value] : added)
        block.append(name).append(L"=").append(value).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct Handle
{
    HANDLE value = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : value(handle) {}
    ~Handle()
    {
        if (value != INVALID_HANDLE_VALUE && value != nullptr)
            CloseHandle(value);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

HANDLE inheritable(HANDLE handle)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE
        || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return copy;
}

HANDLE nullDevice(DWORD access)
{
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING, 0, nullptr);
}

} // namespace

AfterScan::Outcome runCommand(const std::string &command, const AfterScan::Job &job)
{
    AfterScan::Outcome outcome;
    std::wstring line = L"\"" + shell() + L"\" /d /s /c \"" + win32::widen(command) + L"\"";
    std::wstring environment = environmentOf(job);
    const Handle input(nullDevice(GENERIC_READ));
    Handle output(inheritable(GetStdHandle(STD_ERROR_HANDLE)));
    if (output.value == INVALID_HANDLE_VALUE)
        output.value = nullDevice(GENERIC_WRITE);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = output.value;
    startup.hStdError = output.value;
    // On our console, if we have one (so no window of its own); with none,
    // none is made for it.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (GetConsoleWindow() == nullptr)
        flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr, &startup,
                        &process)) {
        outcome.failure = "cannot run " + win32::narrow(shell()) + ": " + win32::systemError(GetLastError());
        return outcome;
    }
    const Handle thread(process.hThread), child(process.hProcess);
    DWORD code = 0;
    if (WaitForSingleObject(child.value, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.value, &code))
        outcome.failure = "cannot wait for " + win32::narrow(shell()) + ": " + win32::systemError(GetLastError());
    else
        outcome.exitStatus = static_cast<int>(code);
    return outcome;
}

} // namespace korvex::headless
