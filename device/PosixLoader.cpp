// The loader on Linux (see Loader.h): dlopen, kept away from the working
// directory. One search in the system loader's order, as README.md's "Using
// the real device library" lists it: each folder's file opened by its path and
// checked, then the loader's own search for the bare name, which maps what it
// finds unchecked and is left out when LD_LIBRARY_PATH has an empty or a
// relative entry, which the loader would take from the working folder.
#include "Loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string loaderError()
{
    const char *message = dlerror();
    return message != nullptr ? message : "the loader gave no reason";
}

// Why the open file fd is no library this program can map; empty if it is one.
// The loader maps a file cut short (a copy still being written) all the same,
// and the process dies of SIGBUS at the first page past its end.
std::string unfit(int fd)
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

} // namespace

Library open(const fs::path &programDir, const std::string &fileName)
{
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        return {nullptr, "device library name \"" + fileName
                             + "\" is not a plain file name: it must name a file alone, without a folder"};
    std::string tried;       // each place looked in, with why the library was not loaded from there
    bool passedOver = false; // a library for another machine was there
    const auto note = [&tried](const std::string &what) { tried += (tried.empty() ? ": " : "; ") + what; };
    std::vector<fs::path> folders;
    if (programDir.is_absolute())
        folders.push_back(programDir);
    else if (!programDir.empty())
        note(programDir.string() + ": skipped, not an absolute folder");
    // LD_LIBRARY_PATH as the loader reads it: split at ':' and ';', unused when empty.
    const char *value = std::getenv("LD_LIBRARY_PATH");
    const std::string libraryPath = value != nullptr ? value : "";
    std::string unsafe; // its first entry that the loader takes from the working directory, if any
    for (std::size_t at = 0; !libraryPath.empty() && at <= libraryPath.size();) {
        const std::size_t end = std::min(libraryPath.find_first_of(":;", at), libraryPath.size());
        std::string entry = libraryPath.substr(at, end - at);
        at = end + 1;
        // $ORIGIN at its start as the loader expands it; an entry it cannot expand, it drops.
        const bool plain = entry == "$ORIGIN" || entry.starts_with("$ORIGIN/");
        const std::size_t origin = entry.starts_with("${ORIGIN}") ? 9 : plain ? 7 : 0;
        if (origin != 0 && !programDir.is_absolute())
            continue;
        entry.replace(0, origin, origin != 0 ? programDir.string() : "");
        if (entry.starts_with('/'))
            folders.emplace_back(entry);
        else if (unsafe.empty())
            unsafe = entry.empty() ? "an empty entry" : "the relative entry \"" + entry + "\"";
    }
    if (programDir.is_absolute() && *KORVEX_PRIVATE_LIBDIR_FROM_BIN != '\0')
        folders.push_back(programDir / KORVEX_PRIVATE_LIBDIR_FROM_BIN);

    for (const fs::path &folder : folders) {
        const fs::path file = folder / fileName;
        // Never blocking: a FIFO in the library's place must not hang the panel.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const bool absent = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
        std::string why = fd < 0 ? std::strerror(errno) : unfit(fd);
        if (fd >= 0)
            ::close(fd);
        if (void *handle = why.empty() ? dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr)
            return {handle, {}};
        why = why.empty() ? loaderError() : why;
        const std::string reason = why.starts_with(file.string() + ": ") ? why : file.string() + ": " + why;
        if (!absent && why != otherMachine)
            return {nullptr, "device library " + fileName + " could not be loaded: " + reason};
        note(reason);
        passedOver = passedOver || !absent;
    }

    const std::string setting = value != nullptr ? " (LD_LIBRARY_PATH=\"" + std::string(value) + "\")" : "";
    if (!unsafe.empty()) {
        note("the standard search not used" + setting + ": " + unsafe + " would be taken from the working directory");
    } else if (void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        return {handle, {}};
    } else if (const std::string error = loaderError(); error.starts_with('/')) {
        // A file it found and could not load, the loader names by its path; none found, by the bare name.
        return {nullptr, "device library " + fileName + " could not be loaded: " + error};
    } else {
        note("the standard search" + setting + ": " + error);
    }
    return {nullptr, "device library " + fileName + (passedOver ? " could not be loaded" : " not found") + tried};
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
