// The loader on Windows (see Loader.h). Where it looks and why:
// docs/library-search.md. The program's folder is opened by the file's path
// with the library's own folder searched for its DLLs, so that a maker's
// library that ships with neighbours finds them; after it only the safe
// default folders, never the working directory or PATH, where a planted DLL
// would be found. A file that does not load is read here to say why, from
// its own headers, in the name of the program that runs.
#include "Loader.h"
#include "Quote.h"
#include "WideText.h"

#include <algorithm>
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

constexpr std::uint16_t MachineI386 = 0x14c;
constexpr std::uint16_t MachineAmd64 = 0x8664;

#if defined(_WIN64)
constexpr std::uint16_t ThisMachine = MachineAmd64;
constexpr const char *ThisBuild = "64-bit (x86-64)";
#else
constexpr std::uint16_t ThisMachine = MachineI386;
constexpr const char *ThisBuild = "32-bit (i386)";
#endif

// What the headers of a PE file say, read from the file as it lies on disk:
// a file that does not load is read here to tell why.
struct PeFile
{
    std::uint64_t size = 0;               // of the file
    bool dos = false;                     // it starts with "MZ"
    std::optional<std::uint16_t> machine; // the Machine field of its PE header
    std::uint64_t described = 0;          // where its last section ends, by its section table; 0: unread
    std::vector<std::string> imports;     // the DLLs its import table names
};

PeFile readPe(const fs::path &file)
{
    PeFile pe;
    std::error_code unknown;
    pe.size = fs::file_size(file, unknown);
    std::ifstream in(file, std::ios::binary);
    // A little-endian field of 2 or 4 bytes at a file offset.
    const auto field = [&in](std::uint64_t at, int bytes) -> std::optional<std::uint32_t> {
        unsigned char b[4] = {};
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char *>(b), bytes))
            return std::nullopt;
        return b[0] | b[1] << 8 | (bytes == 4 ? b[2] << 16 | std::uint32_t(b[3]) << 24 : 0U);
    };
    pe.dos = field(0, 2) == 0x5a4dU;
    const std::optional<std::uint32_t> header = field(0x3c, 4);
    if (!pe.dos || !header || field(*header, 4) != 0x4550U)
        return pe;
    pe.machine = field(*header + 4, 2);
    const std::optional<std::uint32_t> sectionCount = field(*header + 6, 2);
    const std::optional<std::uint32_t> optionalSize = field(*header + 20, 2);
    const std::uint64_t optional = *header + 24;
    const std::optional<std::uint32_t> magic = field(optional, 2);
    if (!sectionCount || !optionalSize || !magic)
        return pe;

    struct Section
    {
        std::uint32_t address, size, offset;
    };
    std::vector<Section> sections;
    std::uint64_t described = 0;
    for (std::uint32_t i = 0; i < *sectionCount; ++i) {
        const std::uint64_t at = optional + *optionalSize + 40ULL * i;
        const auto virtualSize = field(at + 8, 4), address = field(at + 12, 4), rawSize = field(at + 16, 4),
                   offset = field(at + 20, 4);
        if (!virtualSize || !address || !rawSize || !offset)
            return pe;
        sections.push_back({*address, std::max(*virtualSize, *rawSize), *offset});
        described = std::max(described, std::uint64_t(*offset) + *rawSize);
    }
    pe.described = described;

    const auto offsetOf = [&sections](std::uint32_t rva) -> std::optional<std::uint64_t> {
        for (const Section &s : sections) {
            if (rva >= s.address && rva - s.address < s.size)
                return std::uint64_t(s.offset) + (rva - s.address);
        }
        return std::nullopt;
    };
    // The import directory, the second of the optional header's data
    // directories, and its descriptors of 20 bytes each, the DLL's name at 12.
    const bool wide = *magic == 0x20b;
    const std::optional<std::uint32_t> directories = field(optional + (wide ? 108 : 92), 4);
    const std::optional<std::uint32_t> imports = field(optional + (wide ? 112 : 96) + 8, 4);
    if (!directories || *directories < 2 || !imports || *imports == 0)
        return pe;
    const std::optional<std::uint64_t> table = offsetOf(*imports);
    for (std::uint32_t i = 0; table && i < 1024; ++i) {
        const std::optional<std::uint32_t> name = field(*table + 20ULL * i + 12, 4);
        const std::optional<std::uint64_t> at = name && *name != 0 ? offsetOf(*name) : std::nullopt;
        if (!at)
            break;
        std::string dll;
        in.clear();
        in.seekg(static_cast<std::streamoff>(*at));
        for (int c = in.get(); c > 0 && dll.size() < MAX_PATH; c = in.get())
            dll += static_cast<char>(c);
        pe.imports.push_back(dll);
    }
    return pe;
}

// What holds a name in a folder.
enum class Entry { None, File, Folder };

Entry entryAt(const fs::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Anything but "not there" leaves the name to the loader, which
        // says what is wrong with it.
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Entry::None : Entry::File;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Entry::Folder : Entry::File;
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

// The same folder by name, as Windows compares names (without regard to case).
bool sameFolder(const fs::path &a, const fs::path &b)
{
    const std::wstring x = (a / L"").lexically_normal().native();
    const std::wstring y = (b / L"").lexically_normal().native();
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE)
           == CSTR_EQUAL;
}

// Whether the loader can find the DLL dll for a library in folder besideIt:
// loaded already, an API set (a name the loader resolves itself), or a file
// beside the library, in the program's folder or in System32.
bool findable(const std::string &dll, const fs::path &besideIt)
{
    const std::wstring name = win32::widen(dll);
    const auto startsWith = [&name](std::wstring_view prefix) {
        return name.size() >= prefix.size()
               && CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.data(),
                                       static_cast<int>(prefix.size()), TRUE)
                      == CSTR_EQUAL;
    };
    if (GetModuleHandleW(name.c_str()) != nullptr || startsWith(L"api-ms-") || startsWith(L"ext-ms-"))
        return true;
    const fs::path folders[] = {besideIt, programFolder(), systemFolder()};
    return std::any_of(std::begin(folders), std::end(folders), [&name](const fs::path &folder) {
        return !folder.empty() && entryAt(folder / name) == Entry::File;
    });
}

// The running program's name without ".exe": korvex-panel or korvex-scan,
// whose builds of the other bitness a message points to.
std::string programName()
{
    const std::string name = narrow(moduleFile(nullptr).stem().native());
    return name.empty() ? "program" : name;
}

// Why a file that Windows calls no valid application does not load, from
// its headers.
std::string whyUnfit(const fs::path &file)
{
    const PeFile pe = readPe(file);
    const std::string program = programName();
    if (!pe.dos)
        return "; this " + program + " is the " + std::string(ThisBuild)
               + " build, and the file is not a Windows DLL at all";
    if (!pe.machine || *pe.machine == ThisMachine) {
        if (pe.described > pe.size)
            return "; the DLL is cut short: it holds " + std::to_string(pe.size) + " of the "
                   + std::to_string(pe.described) + " bytes its headers describe";
        return "; the DLL is damaged or cut short (" + std::to_string(pe.size) + " bytes)";
    }
    if (*pe.machine == MachineI386 || *pe.machine == MachineAmd64) {
        const std::string its = *pe.machine == MachineI386 ? "32-bit" : "64-bit";
        return "; the DLL is a " + its + (*pe.machine == MachineI386 ? " (i386)" : " (x86-64)") + " library and this "
               + program + " is the " + ThisBuild + " build: use the " + its + " build of " + program + " with it";
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", *pe.machine);
    return "; the DLL is built for another kind of processor (machine type " + std::string(hex) + ") and this "
           + program + " is the " + ThisBuild + " build";
}

// Which of the DLLs that file imports are missing, for a load that missed
// a module. Only its own imports are read: a DLL that one of them needs in
// turn is not named. The names come from the file itself, so they are
// quoted, and only the first few are given: a crafted import table can
// neither forge a line of the message log nor make one of megabytes.
std::string missingImports(const fs::path &file)
{
    constexpr std::size_t Named = 8;
    std::vector<std::string> missing;
    for (const std::string &dll : readPe(file).imports) {
        if (!findable(dll, file.parent_path()))
            missing.push_back(dll);
    }
    if (missing.empty())
        return "; a DLL that it needs, or one that such a DLL needs in turn, is missing";
    std::string names;
    for (std::size_t i = 0; i < std::min(missing.size(), Named); ++i)
        names += (i == 0 ? "" : ", ") + quoted(missing[i], 64);
    if (missing.size() > Named)
        names += " and " + std::to_string(missing.size() - Named) + " more";
    return "; a DLL that it needs is missing: " + names
           + " (not beside it, in the program's folder or in the Windows system folder)";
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

std::string cannotLoad(const fs::path &file, const std::string &why)
{
    return "device library " + narrow(file.native()) + " could not be loaded: " + why;
}

// The reason a load of file failed, GetLastError's code being code.
std::string loadFailure(const fs::path &file, DWORD code)
{
    std::string why = win32::systemError(code, narrow(file.filename().native()));
    if (code == ERROR_BAD_EXE_FORMAT)
        why += whyUnfit(file);
    else if (code == ERROR_MOD_NOT_FOUND)
        why += missingImports(file);
    return cannotLoad(file, why);
}

// Where a search that found nothing looked, each folder once.
std::string placesLooked(const fs::path &programDir)
{
    const fs::path program = programFolder();
    std::vector<std::string> places;
    bool programSeen = false;
    if (programDir.is_absolute()) {
        programSeen = sameFolder(programDir, program);
        places.push_back(narrow(programDir.native()) + (programSeen ? " (the program's folder)" : ""));
    } else if (!programDir.empty()) {
        places.push_back(narrow(programDir.native()) + " (skipped: not an absolute folder)");
    }
    if (!programSeen)
        places.push_back("the program's folder " + narrow(program.native()));
    places.push_back("the Windows system folder " + narrow(systemFolder().native()));
    std::string text = places.front();
    for (std::size_t i = 1; i < places.size(); ++i)
        text += (i + 1 == places.size() ? " and " : ", ") + places[i];
    return text;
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

    if (programDir.is_absolute()) {
        const fs::path candidate = programDir / name;
        const Entry entry = entryAt(candidate);
        if (entry == Entry::Folder)
            return {nullptr, cannotLoad(candidate, "not a regular file")};
        if (entry == Entry::File) {
            HMODULE module = LoadLibraryExW(candidate.c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
            if (module == nullptr)
                return {nullptr, loadFailure(candidate, GetLastError())};
            return {module, {}};
        }
    }

    HMODULE module =
        LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr)
        return {module, {}};
    const DWORD code = GetLastError();
    // Found but not loadable: name what was found, in the order the search
    // looks.
    for (const fs::path &folder : {programFolder(), systemFolder()}) {
        const Entry entry = folder.empty() ? Entry::None : entryAt(folder / name);
        if (entry == Entry::Folder)
            return {nullptr, cannotLoad(folder / name, "not a regular file")};
        if (entry == Entry::File)
            return {nullptr, loadFailure(folder / name, code)};
    }
    return {nullptr, "device library " + fileName + " not found: " + win32::systemError(code, fileName) + "; looked in "
                         + placesLooked(programDir)};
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
