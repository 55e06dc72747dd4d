// Run-time binding of the device library; see LazyDeviceLibrary.h.
//
// Finding the library:
//  1. the program's own folder: <programDir>/<fileName>, opened by its
//     absolute path when the file is there;
//  2. the platform's standard search, never the current working directory.
//     On Linux a bare-name dlopen is that search, but glibc takes an empty or
//     relative entry of LD_LIBRARY_PATH (or of the program's RUNPATH) as
//     relative to the working directory, and it reads LD_LIBRARY_PATH once, at
//     process start. When such an entry is present the search is done here
//     instead, over the absolute folders only: LD_LIBRARY_PATH's, then the
//     loader's own list (RUNPATH and the system folders), then the folders of
//     /etc/ld.so.conf, and the first file found is opened by its absolute path.
//
// The first file found is the one used: if it cannot be loaded the call fails
// with the loader's reason rather than falling back to another copy further
// down the list, so the log says which file is at fault.
#include "LazyDeviceLibrary.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <glob.h>
#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string_view>
#endif

namespace korvex {

namespace fs = std::filesystem;

namespace {

// A path as UTF-8 text, for messages.
std::string text(const fs::path &path)
{
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

fs::path pathFromUtf8(const std::string &utf8)
{
#ifdef _WIN32
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return {utf8};
#endif
}

// A file name with no folder in it: anything else would be looked up relative
// to the working directory or taken from wherever it points.
bool isPlainFileName(const std::string &name)
{
#ifdef _WIN32
    constexpr const char *folderChars = "/\\:";
#else
    constexpr const char *folderChars = "/";
#endif
    return !name.empty() && name != "." && name != ".." && name.find_first_of(folderChars) == std::string::npos;
}

bool fileExists(const fs::path &path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::string joined(const std::vector<std::string> &items)
{
    std::string all;
    for (const std::string &item : items) {
        if (!all.empty())
            all += ", ";
        all += item;
    }
    return all.empty() ? "nowhere" : all;
}

#ifdef _WIN32

std::string lastErrorText()
{
    const DWORD code = GetLastError();
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        message.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), message.data(), size, nullptr, nullptr);
        LocalFree(buffer);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
    }
    return message + " (error " + std::to_string(code) + ")";
}

fs::path moduleFile(HMODULE module)
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
}

void *openFile(const fs::path &path, std::string &why)
{
    // Its own folder first for the libraries it depends on, then the safe
    // default folders; never the working directory.
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr)
        why = lastErrorText();
    return module;
}

void *findFunction(void *handle, const char *name, std::string &why)
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (address == nullptr)
        why = lastErrorText();
    return reinterpret_cast<void *>(address);
}

#else // POSIX, dlopen

std::string loaderText()
{
    const char *message = dlerror();
    return message != nullptr ? message : "the loader gave no reason";
}

void *openFile(const fs::path &path, std::string &why)
{
    dlerror();
    // RTLD_NOW: a library missing a symbol it needs fails here, with the
    // loader's reason, rather than ending the program at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        why = loaderText();
    return handle;
}

void *findFunction(void *handle, const char *name, std::string &why)
{
    dlerror();
    void *address = dlsym(handle, name);
    if (address == nullptr)
        why = loaderText();
    return address;
}

#endif

// Opens a library found by the search and records where it came from.
std::string openFound(const fs::path &candidate, void *&handle, fs::path &loadedFrom)
{
    std::string why;
    handle = openFile(candidate, why);
    if (handle == nullptr)
        return "device library " + text(candidate) + " could not be loaded: " + why;
    loadedFrom = candidate;
    return {};
}

#ifdef _WIN32

std::string standardSearch(const std::string &fileName, std::vector<std::string> lookedIn, void *&handle,
                           fs::path &loadedFrom)
{
    const fs::path name = pathFromUtf8(fileName);
    HMODULE module =
        LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const std::string why = lastErrorText();
        lookedIn.push_back("the program's folder");
        lookedIn.push_back("the Windows system folder");
        return "device library " + fileName + " not found: " + why + "; looked in " + joined(lookedIn);
    }
    handle = module;
    loadedFrom = moduleFile(module);
    return {};
}

#else // POSIX: dlopen, and our own search where needed

bool isAbsolute(std::string_view folder) { return !folder.empty() && folder.front() == '/'; }

std::string withoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The entries of LD_LIBRARY_PATH as this process sees it. The loader splits
// it at ':' and ';', ignores it when it is empty, and takes an empty entry as
// the working directory. A "$ORIGIN/..." entry counts as relative here: it is
// left out of our own search rather than expanded.
struct LibraryPath
{
    std::string value;
    std::vector<std::string> absolute;
    bool hasRelative = false;
};

LibraryPath libraryPath()
{
    LibraryPath path;
    const char *value = std::getenv("LD_LIBRARY_PATH");
    if (value == nullptr || *value == '\0')
        return path;
    path.value = value;
    std::string_view rest = path.value;
    for (;;) {
        const std::size_t end = rest.find_first_of(":;");
        const std::string_view entry = rest.substr(0, end);
        if (isAbsolute(entry))
            path.absolute.emplace_back(entry);
        else
            path.hasRelative = true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return path;
}

// The folders the loader itself searches for a bare name on behalf of the
// program, in its order: RPATH, LD_LIBRARY_PATH as read at start (an empty
// entry shows as "."), RUNPATH, the system folders. ld.so.cache is not in it.
std::vector<std::string> loaderSearchList()
{
    std::vector<std::string> folders;
#ifdef __GLIBC__
    void *program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr)
        return folders;
    Dl_serinfo size{};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
        auto *info = reinterpret_cast<Dl_serinfo *>(buffer.data());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                folders.emplace_back(info->dls_serpath[i].dls_name);
        }
    }
    dlclose(program);
    dlerror();
#endif
    return folders;
}

// The folders listed in an ld.so.conf file, following its "include" lines
// (glob patterns, relative ones taken from the including file's folder).
void readLdSoConf(const fs::path &file, std::vector<std::string> &folders, int depth = 0)
{
    if (depth > 8) // an include loop
        return;
    std::ifstream in(file);
    std::string line;
    constexpr const char *blanks = " \t\r";
    while (std::getline(in, line)) {
        line.erase(std::min(line.find('#'), line.size()));
        const std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(blanks) - first + 1);

        if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::size_t at = line.find_first_not_of(blanks, 7);
            while (at != std::string::npos) {
                const std::size_t end = line.find_first_of(blanks, at);
                std::string pattern = line.substr(at, end == std::string::npos ? end : end - at);
                if (!isAbsolute(pattern))
                    pattern = (file.parent_path() / pattern).string();
                glob_t matches{};
                if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
                    for (std::size_t i = 0; i < matches.gl_pathc; ++i)
                        readLdSoConf(matches.gl_pathv[i], folders, depth + 1);
                }
                globfree(&matches);
                at = end == std::string::npos ? end : line.find_first_not_of(blanks, end);
            }
        } else if (isAbsolute(line)) {
            folders.push_back(line);
        }
        // Anything else (an old "hwcap" line, a relative folder) is skipped.
    }
}

std::string standardSearch(const std::string &fileName, std::vector<std::string> lookedIn, void *&handle,
                           fs::path &loadedFrom)
{
    const LibraryPath envPath = libraryPath();
    const std::vector<std::string> loaderFolders = loaderSearchList();
    const bool loaderListAbsolute = std::all_of(loaderFolders.begin(), loaderFolders.end(),
                                                [](const std::string &folder) { return isAbsolute(folder); });

    if (!envPath.hasRelative && loaderListAbsolute) {
        // Every folder the loader would try is absolute: let it do the real
        // search, ld.so.cache included.
        dlerror();
        handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            loadedFrom = fileName;
#ifdef __GLIBC__
            link_map *map = nullptr;
            if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr
                && *map->l_name != '\0')
                loadedFrom = map->l_name;
#endif
            return {};
        }
        const std::string why = loaderText();
        // The file is in one of the loader's own folders and still was not
        // found: the bare-name search ran from somewhere that does not see
        // the program's RUNPATH (a sanitizer's dlopen wrapper, for one).
        // Open it by its path; a real load failure is then reported as such.
        for (const std::string &folder : loaderFolders) {
            const fs::path candidate = fs::path(folder) / fileName;
            if (fileExists(candidate))
                return openFound(candidate, handle, loadedFrom);
        }
        lookedIn.insert(lookedIn.end(), loaderFolders.begin(), loaderFolders.end());
        lookedIn.emplace_back("ld.so.cache");
        return "device library " + fileName + " not found: " + why + "; looked in " + joined(lookedIn);
    }

    // Our own search, over absolute folders only.
    std::vector<std::string> folders;
    const auto add = [&folders](const std::string &folder) {
        if (!isAbsolute(folder))
            return;
        std::string clean = withoutTrailingSlashes(folder);
        if (std::find(folders.begin(), folders.end(), clean) == folders.end())
            folders.push_back(std::move(clean));
    };
    std::for_each(envPath.absolute.begin(), envPath.absolute.end(), add);
    std::for_each(loaderFolders.begin(), loaderFolders.end(), add);
    std::vector<std::string> configured;
    readLdSoConf("/etc/ld.so.conf", configured);
    std::for_each(configured.begin(), configured.end(), add);

    for (const std::string &folder : folders) {
        const fs::path candidate = fs::path(folder) / fileName;
        if (fileExists(candidate))
            return openFound(candidate, handle, loadedFrom);
    }
    lookedIn.insert(lookedIn.end(), folders.begin(), folders.end());
    const std::string unsafe = envPath.hasRelative
                                   ? "LD_LIBRARY_PATH=\"" + envPath.value + "\" has an empty or relative entry"
                                   : std::string("the program's RUNPATH has a relative entry");
    return "device library " + fileName + " not found: no such file in " + joined(lookedIn) + " (" + unsafe
           + ", so only absolute folders were searched, never the current folder)";
}

#endif

} // namespace

LazyDeviceLibrary::LazyDeviceLibrary(std::filesystem::path programDir, std::string fileName)
    : m_programDir(std::move(programDir)), m_fileName(std::move(fileName))
{}

// The library stays loaded: it may still run threads of its own (a scan the
// panel did not get to stop before exiting), and unloading its code under
// them would crash. The system releases it when the program ends.
LazyDeviceLibrary::~LazyDeviceLibrary() = default;

template <typename Fn, typename... Args>
CallResult LazyDeviceLibrary::call(void *&slot, const char *name, Args... args)
{
    if (slot == nullptr) [[unlikely]] {
        std::string reason = resolve(slot, name);
        if (!reason.empty() || slot == nullptr)
            return CallResult::failed(std::move(reason));
    }
    return CallResult::ok(reinterpret_cast<Fn>(slot)(args...));
}

std::string LazyDeviceLibrary::resolve(void *&slot, const char *name)
{
    if (m_handle == nullptr) {
        std::string reason = load();
        if (!reason.empty())
            return reason;
    }
    ++m_lookups;
    std::string why;
    void *address = findFunction(m_handle, name, why);
    if (address == nullptr)
        return "function " + std::string(name) + " not found in " + text(m_loadedFrom) + ": " + why;
    slot = address;
    return {};
}

std::string LazyDeviceLibrary::load()
{
    if (!isPlainFileName(m_fileName))
        return "device library name \"" + m_fileName
               + "\" is not a plain file name: it must name a file alone, without a folder";

    std::vector<std::string> lookedIn;
    if (m_programDir.is_absolute()) {
        const fs::path candidate = m_programDir / pathFromUtf8(m_fileName);
        if (fileExists(candidate))
            return openFound(candidate, m_handle, m_loadedFrom);
        lookedIn.push_back(text(m_programDir));
    } else if (!m_programDir.empty()) {
        // A relative folder would be taken from the working directory.
        lookedIn.push_back(text(m_programDir) + " (skipped: not an absolute folder)");
    }
    return standardSearch(m_fileName, std::move(lookedIn), m_handle, m_loadedFrom);
}

// Each call goes to the function of the same name through its pointer type.
#define CALL_BY_NAME(name, ...) call<name##_fn>(m_##name, #name, __VA_ARGS__)

CallResult LazyDeviceLibrary::EX_Connect(std::int16_t &devId) { return CALL_BY_NAME(EX_Connect, &devId); }

CallResult LazyDeviceLibrary::EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                                   std::int32_t reserved)
{
    return CALL_BY_NAME(EX_SetDataLogOptions, devId, option, maxSize, reserved);
}

CallResult LazyDeviceLibrary::EX_Run(std::int16_t devId) { return CALL_BY_NAME(EX_Run, devId); }

CallResult LazyDeviceLibrary::EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                                 std::int32_t &statusFlags)
{
    return CALL_BY_NAME(EX_CheckScanStatus, devId, &statusA, &statusB, &statusFlags);
}

CallResult LazyDeviceLibrary::EX_Stop(std::int16_t devId) { return CALL_BY_NAME(EX_Stop, devId); }

CallResult LazyDeviceLibrary::EX_StopComplete(std::int16_t devId) { return CALL_BY_NAME(EX_StopComplete, devId); }

#undef CALL_BY_NAME

} // namespace korvex
