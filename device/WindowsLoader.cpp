// The loader on Windows (see Loader.h).
//
// Where the device library is looked for:
//  1. the program's own folder, by the file's absolute path. The library's
//     own folder is searched first for the DLLs it depends on, so a maker's
//     library that ships with neighbours of its own finds them;
//  2. the safe default folders only: the program's folder and System32.
// Never the current working directory and never PATH: a DLL planted there
// is not loaded.
//
// The first file found is the one used. A file that cannot be loaded is
// reported with Windows' reason and the error number; a DLL of the other
// bitness says which bitness it has, which this panel has, and which build
// of the panel to use instead.
#include "Loader.h"
#include "WideText.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace korvex::loader {

namespace fs = std::filesystem;

namespace {

using win32::narrow;

// The machine a PE file is built for (the Machine field of its file
// header), if the file is one.
std::optional<std::uint16_t> peMachine(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 64> dos{};
    if (!in.read(reinterpret_cast<char *>(dos.data()), dos.size()) || dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;
    const std::uint32_t peOffset = dos[0x3c] | (dos[0x3d] << 8) | (dos[0x3e] << 16) | (std::uint32_t(dos[0x3f]) << 24);
    std::array<unsigned char, 6> pe{};
    in.seekg(peOffset);
    if (!in.read(reinterpret_cast<char *>(pe.data()), pe.size()) || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0
        || pe[3] != 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(pe[4] | (pe[5] << 8));
}

constexpr std::uint16_t MachineI386 = 0x14c;
constexpr std::uint16_t MachineAmd64 = 0x8664;

#if defined(_WIN64)
constexpr const char *ThisBuild = "64-bit (x86-64)";
#else
constexpr const char *ThisBuild = "32-bit (i386)";
#endif

// What a user can do about a library that is not of this panel's bitness.
std::string bitnessAdvice(const fs::path &file)
{
    const std::optional<std::uint16_t> machine = peMachine(file);
    std::string advice = "; this korvex-panel is the " + std::string(ThisBuild) + " build";
    if (!machine)
        return advice + ", and the file is not a Windows DLL at all";
    if (*machine == MachineI386)
        return "; the DLL is a 32-bit (i386) library and this korvex-panel is the " + std::string(ThisBuild)
               + " build: use the 32-bit build of korvex-panel with it";
    if (*machine == MachineAmd64)
        return "; the DLL is a 64-bit (x86-64) library and this korvex-panel is the " + std::string(ThisBuild)
               + " build: use the 64-bit build of korvex-panel with it";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", *machine);
    return "; the DLL is built for another kind of processor (machine type " + std::string(hex)
           + ") and this korvex-panel is the " + ThisBuild + " build";
}

// Keeps Windows from showing a dialog box of its own for a DLL that fails
// to load: the reason goes to the message log instead.
class QuietErrors
{
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &m_previous); }
    ~QuietErrors() { SetThreadErrorMode(m_previous, nullptr); }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    DWORD m_previous = 0;
};

// The reason a load of file failed, GetLastError's code being code.
std::string loadFailure(const fs::path &file, DWORD code)
{
    std::string why = win32::systemError(code, narrow(file.filename().native()));
    if (code == ERROR_BAD_EXE_FORMAT)
        why += bitnessAdvice(file);
    return "device library " + narrow(file.native()) + " could not be loaded: " + why;
}

fs::path moduleFile(HMODULE module)
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        if (length < name.size()) {
            name.resize(length);
            return {name};
        }
        name.resize(name.size() * 2);
    }
}

fs::path systemFolder()
{
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size())
        return {};
    folder.resize(length);
    return {folder};
}

bool fileExists(const fs::path &path)
{
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool isPlainFileName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

} // namespace

Library open(const fs::path &programDir, const std::string &fileName)
{
    if (!isPlainFileName(fileName))
        return {nullptr, "device library name \"" + fileName
                             + "\" is not a plain file name: it must name a file alone, without a folder"};
    const fs::path name(win32::widen(fileName));
    const QuietErrors quiet;

    std::string lookedIn;
    if (programDir.is_absolute()) {
        const fs::path candidate = programDir / name;
        if (fileExists(candidate)) {
            HMODULE module = LoadLibraryExW(candidate.c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
            if (module == nullptr)
                return {nullptr, loadFailure(candidate, GetLastError())};
            return {module, {}};
        }
        lookedIn = narrow(programDir.native()) + ", ";
    } else if (!programDir.empty()) {
        lookedIn = narrow(programDir.native()) + " (skipped: not an absolute folder), ";
    }

    HMODULE module =
        LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr)
        return {module, {}};
    const DWORD code = GetLastError();
    // Found but not loadable: name the file that was found, in the order
    // the search looks.
    for (const fs::path &folder : {programFolder(), systemFolder()}) {
        if (!folder.empty() && fileExists(folder / name))
            return {nullptr, loadFailure(folder / name, code)};
    }
    return {nullptr, "device library " + fileName + " not found: " + win32::systemError(code, fileName) + "; looked in "
                         + lookedIn + "the program's folder and the Windows system folder"};
}

void *symbol(void *handle, const char *name, std::string &error)
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (address == nullptr) {
        error = win32::systemError(GetLastError(), name);
        return nullptr;
    }
    // A function pointer kept as void *, as Loader.h hands it out; the
    // binding casts it back to the function's own pointer type.
    return reinterpret_cast<void *>(address);
}

fs::path programFolder() { return moduleFile(nullptr).parent_path(); }

} // namespace korvex::loader
