// The loader on Linux (see Loader.h): dlopen, kept away from the working
// directory. The order of the search and its rules: docs/library-search.md.
// Each file that a folder of the search holds is opened by its path and
// checked first, because the system loader maps a broken file all the same
// and the process dies of it. The loader's own search for the bare name
// comes last, for the system folders and ldconfig's cache; it maps what it
// finds unchecked, so it runs only once every file it could meet in the
// folders that we know of has passed the same check, and never when
// LD_LIBRARY_PATH has an entry that it would resolve otherwise than we do.
#include "Loader.h"
#include "Quote.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(__x86_64__)
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

// The private install folder, relative to the program's folder (cmake/Install.cmake).
#ifndef KORVEX_PRIVATE_LIBDIR_FROM_BIN
#define KORVEX_PRIVATE_LIBDIR_FROM_BIN ""
#endif

// This program's own ELF header, placed by the linker under this fixed name.
extern "C" const ElfW(Ehdr) __ehdr_start; // NOLINT(bugprone-reserved-identifier)

namespace korvex::loader {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view otherMachine = "built for another machine";

// How much of a name or of the setting a message shows, and how many places
// it names: thousands of entries in LD_LIBRARY_PATH still make one line of
// a few kilobytes at most.
constexpr std::size_t NameLength = 160;
constexpr std::size_t PlacesNamed = 8;

std::string quotedName(std::string_view name) { return korvex::quoted(name, NameLength); }

// The system loader's own words, which can hold names taken from the file
// (an undefined symbol, a library that it needs): escaped as a quote
// escapes them, without the quotes, so that they stay on the line.
std::string escaped(std::string_view text)
{
    std::string out = korvex::quoted(text, 2 * NameLength);
    out.erase(out.rfind('"'), 1);
    return out.erase(0, 1);
}

// "<file>: <why>" with the file quoted; why may start with the file's path,
// as dlerror() gives it.
std::string about(const std::string &file, std::string_view why)
{
    if (why.starts_with(file) && why.substr(file.size()).starts_with(": "))
        why.remove_prefix(file.size() + 2);
    return quotedName(file) + ": " + escaped(why);
}

std::string loaderError()
{
    const char *message = dlerror();
    return message != nullptr ? message : "the loader gave no reason";
}

// Why the open file fd is no library this program can map; empty if it is one.
// The loader maps a file cut short (a copy still being written) all the same,
// and the process dies of SIGBUS at the first page past its end.
std::string whyUnfit(int fd)
{
    struct stat file
    {};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))
        return "not a regular file";
    const auto size = static_cast<std::uint64_t>(file.st_size);
    std::string cut = "cut short at " + std::to_string(size) + " bytes";
    ElfW(Ehdr) header{};
    const ssize_t got = pread(fd, &header, sizeof header, 0);
    if (got >= SELFMAG && std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (got != sizeof header)
        return cut;
    if (header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] || header.e_machine != __ehdr_start.e_machine
        || header.e_phentsize != sizeof(ElfW(Phdr)))
        return std::string(otherMachine);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    const bool whole = pread(fd, segments.data(), bytes, static_cast<off_t>(header.e_phoff)) == bytes
                       && std::none_of(segments.begin(), segments.end(), [size](const ElfW(Phdr) & s) {
                              return s.p_type == PT_LOAD && (s.p_offset > size || s.p_filesz > size - s.p_offset);
                          });
    return whole ? std::string() : cut;
}

// What lies at file: nothing (absent set), or why it cannot be loaded, empty
// for a whole library. Never blocking: a FIFO in the library's place must not
// hang the panel.
std::string check(const fs::path &file, bool &absent)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    absent = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
    std::string why = fd < 0 ? std::strerror(errno) : whyUnfit(fd);
    if (fd >= 0)
        ::close(fd);
    return why;
}

bool isFolder(const fs::path &path)
{
    struct stat status
    {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The subfolders of a folder that the system loader looks in before the
// folder itself, as ld.so --help lists them: glibc-hwcaps/<level>, then the
// legacy ones, nested from tls, the platform and the hardware capabilities.
// Which of them it uses depends on the processor, so every one it can use is
// given, the most specific first.
std::vector<fs::path> loaderSubfolders(const fs::path &folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator at(folder / "glibc-hwcaps", error), end; !error && at != end; at.increment(error)) {
        if (isFolder(at->path()))
            found.push_back(at->path());
    }
    std::sort(found.rbegin(), found.rend()); // x86-64-v4 before x86-64-v3

#if defined(__x86_64__)
    // glibc's platform is x86_64, or haswell or xeon_phi on some Intel processors.
    const std::vector<std::vector<std::string>> legacy = {
        {"tls"}, {"x86_64", "haswell", "xeon_phi"}, {"avx512_1"}, {"x86_64"}};
#else
    std::vector<std::vector<std::string>> legacy = {{"tls"}};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the platform's name, as the kernel passes it
    if (const auto *platform = reinterpret_cast<const char *>(getauxval(AT_PLATFORM)))
        legacy.push_back({platform});
#endif
    const auto nest = [&](const auto &self, const fs::path &in, std::size_t from) -> void {
        for (std::size_t level = from; level < legacy.size(); ++level) {
            for (const std::string &name : legacy[level]) {
                const fs::path sub = in / name;
                if (!isFolder(sub))
                    continue;
                self(self, sub, level + 1);
                if (std::find(found.begin(), found.end(), sub) == found.end())
                    found.push_back(sub);
            }
        }
    };
    nest(nest, folder, 0);
    return found;
}

// The places a search looked in, for its message: the first few named, the
// rest counted.
class Places
{
public:
    void add(const std::string &place)
    {
        if (m_count++ < PlacesNamed)
            m_named += "; " + place;
    }
    // The list, then last, as ": a; b; last".
    std::string list(const std::string &last) const
    {
        const std::string more =
            m_count > PlacesNamed ? "; " + std::to_string(m_count - PlacesNamed) + " more folders, not named here" : "";
        return ":" + (m_named + more + "; " + last).substr(1);
    }

private:
    std::string m_named;
    std::size_t m_count = 0;
};

} // namespace

Library open(const fs::path &programDir, const std::string &fileName)
{
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        return {nullptr, "device library name " + quotedName(fileName)
                             + " is not a plain file name: it must name a file alone, without a folder"};
    const std::string refused = "device library " + fileName + " could not be loaded: ";
    Places tried;            // each place looked in, with why the library was not loaded from there
    bool passedOver = false; // a library for another machine was there
    const auto notLoaded = [&](const std::string &last) {
        return Library{nullptr, "device library " + fileName + (passedOver ? " could not be loaded" : " not found")
                                    + tried.list(last)};
    };

    // The folders that the system loader searches too: LD_LIBRARY_PATH's,
    // then the private one, which is the programs' RUNPATH.
    std::vector<fs::path> loaderFolders;
    // LD_LIBRARY_PATH as the loader reads it: split at ':' and ';', unused when empty.
    const char *value = std::getenv("LD_LIBRARY_PATH");
    const std::string libraryPath = value != nullptr ? value : "";
    std::string unsafe; // why the loader would resolve its first such entry otherwise than we do
    for (std::size_t at = 0; !libraryPath.empty() && at <= libraryPath.size();) {
        const std::size_t end = std::min(libraryPath.find_first_of(":;", at), libraryPath.size());
        const std::string entry = libraryPath.substr(at, end - at);
        at = end + 1;
        // $ORIGIN at its start as the loader expands it; an entry it cannot expand, it drops.
        const bool plain = entry == "$ORIGIN" || entry.starts_with("$ORIGIN/");
        const std::size_t origin = entry.starts_with("${ORIGIN}") ? 9 : plain ? 7 : 0;
        if (origin != 0 && !programDir.is_absolute())
            continue;
        const std::string folder = (origin != 0 ? programDir.string() : "") + entry.substr(origin);
        std::string why;
        if (entry.find('$', origin) != std::string::npos)
            why = "the entry " + quotedName(entry) + " holds a \"$\" that the system loader would expand";
        else if (!folder.starts_with('/'))
            why = (entry.empty() ? std::string("an empty entry") : "the relative entry " + quotedName(entry))
                  + " would be taken from the working directory";
        if (why.empty())
            loaderFolders.emplace_back(folder);
        else if (unsafe.empty())
            unsafe = why;
    }
    if (programDir.is_absolute() && *KORVEX_PRIVATE_LIBDIR_FROM_BIN != '\0')
        loaderFolders.push_back(programDir / KORVEX_PRIVATE_LIBDIR_FROM_BIN);

    std::vector<fs::path> folders;
    if (programDir.is_absolute())
        folders.push_back(programDir);
    else if (!programDir.empty())
        tried.add(quotedName(programDir.native()) + ": skipped, not an absolute folder");
    folders.insert(folders.end(), loaderFolders.begin(), loaderFolders.end());

    for (const fs::path &folder : folders) {
        const fs::path file = folder / fileName;
        bool absent = false;
        std::string why = check(file, absent);
        if (void *handle = why.empty() ? dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr)
            return {handle, {}};
        why = why.empty() ? loaderError() : why;
        if (!absent && why != otherMachine)
            return {nullptr, refused + about(file, why)};
        tried.add(about(file, why));
        passedOver = passedOver || !absent;
    }

    const std::string setting = value != nullptr ? " (LD_LIBRARY_PATH=" + quotedName(libraryPath) + ")" : "";
    if (!unsafe.empty())
        return notLoaded("the standard search not used" + setting + ": " + unsafe);

    // The loader looks in its own subfolders of those folders before each
    // folder itself, so a file there is the one it would map.
    for (const fs::path &folder : loaderFolders) {
        for (const fs::path &sub : loaderSubfolders(folder)) {
            const fs::path file = sub / fileName;
            bool absent = false;
            const std::string why = check(file, absent);
            if (absent || why.empty())
                continue;
            if (why != otherMachine)
                return {nullptr, refused + about(file, why)};
            tried.add(about(file, why));
            passedOver = true;
        }
    }

    if (void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL))
        return {handle, {}};
    const std::string error = loaderError();
    // A file it found and could not load, the loader names by its path; none found, by the bare name.
    if (const std::size_t named = error.find("/" + fileName + ": ");
        error.starts_with('/') && named != std::string::npos)
        return {nullptr, refused + about(error.substr(0, named + 1 + fileName.size()), error)};
    if (error.starts_with('/'))
        return {nullptr, refused + escaped(error)};
    return notLoaded("the standard search" + setting + ": " + escaped(error));
}

void *symbol(void *handle, const char *name, std::string &error)
{
    dlerror();
    void *address = dlsym(handle, name);
    if (address == nullptr)
        error = loaderError();
    return address;
}

fs::path programFolder()
{
    // The system's own name for the program, bytes as they are: a folder's
    // name need not be valid text in any encoding.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path();
}

} // namespace korvex::loader
