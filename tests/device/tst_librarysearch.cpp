// The loader on Linux: where it looks for the device library and what it
// refuses to load. The loader reads LD_LIBRARY_PATH at process start, so each
// search runs in a child: this program again, started with the setting under
// test in a working directory of the case's choosing, makes one connect call
// and prints its result and the device library files it has mapped.
//
// The planted stand-in must never be loaded: it lies where a search of the
// working directory would find it, and loading it at all runs its
// constructor, which leaves a marker file at $QZTEST_MARKER.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "StandInFolder.h"
#include "qztest_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#if !defined(__x86_64__)
#include <sys/auxv.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using korvex::CallResult;
using korvex::LazyDeviceLibrary;
namespace fs = std::filesystem;

namespace {

// ---- the child ----

// The files named libQZ_USB2k.so that this process has mapped, as the loader
// lists them.
std::vector<std::string> mappedDeviceLibraries()
{
    std::vector<std::string> files;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            if (fs::path(info->dlpi_name).filename() == QZ_USB2K_FILE_NAME)
                static_cast<std::vector<std::string> *>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &files);
    return files;
}

// The child's side, by its arguments:
//   --connect <program folder, or "@own" for the loader's programFolder()> <file name>
//   --open <path>: a plain dlopen, for the controls that show a fixture is real.
int child(const std::vector<std::string_view> &args)
{
    if (args[0] == "--open" && args.size() == 2) {
        void *handle = dlopen(std::string(args[1]).c_str(), RTLD_NOW | RTLD_LOCAL);
        std::cout << (handle != nullptr ? std::string("opened") : std::string("failed: ") + dlerror()) << '\n';
        return 0;
    }
    if (args.size() != 3 || args[0] != "--connect")
        return 2;
    const fs::path programDir = args[1] == "@own" ? korvex::loader::programFolder() : fs::path(args[1]);
    const std::string fileName(args[2]);
    LazyDeviceLibrary device(programDir, fileName);
    std::int16_t id = 0;
    const CallResult r = device.EX_Connect(id);
    std::cout << (r.called() ? "called" : "failed: " + r.error()) << '\n';
    std::cout << "folder: " << programDir.string() << '\n';
    for (const std::string &file : mappedDeviceLibraries())
        std::cout << "loaded: " << file << '\n';
    return 0;
}

// ---- the test's side ----

// How one child ran.
struct Outcome
{
    std::string result;              // "called", or "failed: " and the error
    std::string folder;              // the program folder it used
    std::vector<std::string> loaded; // the device library files it had mapped
    std::string ended;               // how it ended if not normally ("hung", "signal 7", "exit 1")
    std::vector<std::string> stray;  // any other line: a message broken over lines
};

struct Child
{
    std::vector<std::string> args;
    std::optional<std::string> libraryPath; // LD_LIBRARY_PATH; unset when empty
    fs::path workingDir = fs::temp_directory_path();
    fs::path marker;                                       // QZTEST_MARKER
    fs::path program = fs::read_symlink("/proc/self/exe"); // this test program or a copy
};

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> list;
    list.reserve(strings.size() + 1);
    for (std::string &s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

Outcome run(const Child &child)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view setting = *entry;
        if (!setting.starts_with("LD_LIBRARY_PATH=") && !setting.starts_with("QZTEST_MARKER="))
            env.emplace_back(setting);
    }
    if (child.libraryPath)
        env.push_back("LD_LIBRARY_PATH=" + *child.libraryPath);
    env.push_back("QZTEST_MARKER=" + child.marker.string());
    std::vector<std::string> args{child.program.string()};
    args.insert(args.end(), child.args.begin(), child.args.end());
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);

    int out[2];
    REQUIRE(pipe2(out, O_CLOEXEC) == 0);
    const pid_t pid = fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        if (dup2(out[1], STDOUT_FILENO) >= 0 && chdir(child.workingDir.c_str()) == 0)
            execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    Outcome outcome;
    std::string output;
    // A guard against a child that hangs (on a FIFO, say), not a measure of
    // speed: a connect call answers in milliseconds.
    constexpr int patienceMs = 60000;
    for (pollfd ready{out[0], POLLIN, 0};;) {
        if (poll(&ready, 1, patienceMs) <= 0) {
            kill(pid, SIGKILL);
            outcome.ended = "hung";
            break;
        }
        char buffer[4096];
        const ssize_t length = read(out[0], buffer, sizeof buffer);
        if (length <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(length));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (outcome.ended.empty() && WIFSIGNALED(status))
        outcome.ended = "signal " + std::to_string(WTERMSIG(status));
    else if (outcome.ended.empty() && WEXITSTATUS(status) != 0)
        outcome.ended = "exit " + std::to_string(WEXITSTATUS(status));

    std::istringstream lines(output);
    std::getline(lines, outcome.result);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("folder: "))
            outcome.folder = line.substr(8);
        else if (line.starts_with("loaded: "))
            outcome.loaded.push_back(line.substr(8));
        else
            outcome.stray.push_back(line);
    }
    return outcome;
}

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// A subfolder of a folder in its search that the system loader looks in
// before the folder itself, on every processor that runs these tests, and
// one of the nested legacy ones: tls, then the platform.
#if defined(__x86_64__)
const fs::path LoaderSubfolder = "glibc-hwcaps/x86-64-v2";
const fs::path NestedLoaderSubfolder = "tls/x86_64";
#else
const fs::path LoaderSubfolder = "tls";
// NOLINTNEXTLINE(performance-no-int-to-ptr): the platform's name, as the kernel passes it
const fs::path NestedLoaderSubfolder = fs::path("tls") / reinterpret_cast<const char *>(getauxval(AT_PLATFORM));
#endif

// A path as the messages quote it, for the test's own paths, which need no escapes.
std::string inQuotes(const fs::path &path) { return '"' + path.string() + '"'; }

// Checks that the child loaded exactly the library at expected.
void checkLoaded(const Outcome &outcome, const fs::path &expected)
{
    CHECK_MESSAGE(outcome.ended.empty(), "the child ended: ", outcome.ended);
    CHECK(outcome.stray.empty());
    CHECK(outcome.result == "called");
    REQUIRE(outcome.loaded.size() == 1);
    CHECK_MESSAGE(fs::equivalent(outcome.loaded[0], expected), outcome.loaded[0]);
}

// Checks that the child loaded nothing and failed with an error starting
// with prefix and holding each of pieces, on one short line without control
// characters, whatever the names in it.
void checkFailed(const Outcome &outcome, const std::string &prefix, const std::vector<std::string> &pieces)
{
    CHECK_MESSAGE(outcome.ended.empty(), "the child ended: ", outcome.ended);
    CHECK(outcome.loaded.empty());
    CHECK_MESSAGE(outcome.stray.empty(), "broken over lines: ", outcome.result);
    CHECK_MESSAGE(std::none_of(outcome.result.begin(), outcome.result.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
                  outcome.result);
    CHECK_MESSAGE(outcome.result.size() < 4096, outcome.result.size(), " bytes");
    CHECK_MESSAGE(outcome.result.starts_with("failed: " + prefix), outcome.result);
    for (const std::string &piece : pieces)
        CHECK_MESSAGE(contains(outcome.result, piece), piece, " not in: ", outcome.result);
}

// Checks that the child loaded nothing and failed on one file, reported
// alone with its reason: nothing was looked at after it.
void checkRefused(const Outcome &outcome, const std::string &fileAndReason)
{
    checkFailed(outcome, "device library " QZ_USB2K_FILE_NAME " could not be loaded: ", {});
    CHECK(outcome.result == "failed: device library " QZ_USB2K_FILE_NAME " could not be loaded: " + fileAndReason);
}

// The state block of a loaded copy, through the test's own handle on it.
QzTestState *stateOf(const fs::path &library)
{
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    auto hook = reinterpret_cast<qztest_state_fn>(dlsym(handle, "qztest_state"));
    dlclose(handle); // the library stays loaded: the binding holds it
    return hook != nullptr ? hook() : nullptr;
}

// Makes the library at file one built for another machine, as the loader sees it.
void makeForeign(const fs::path &file)
{
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    ElfW(Ehdr) header{};
    REQUIRE(stream.read(reinterpret_cast<char *>(&header), sizeof header));
    header.e_machine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    stream.seekp(0);
    REQUIRE(stream.write(reinterpret_cast<const char *>(&header), sizeof header));
}

// Where the library's last segment to be loaded ends in its file.
std::uintmax_t segmentsEnd(const fs::path &library)
{
    std::ifstream stream(library, std::ios::binary);
    ElfW(Ehdr) header{};
    REQUIRE(stream.read(reinterpret_cast<char *>(&header), sizeof header));
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    stream.seekg(static_cast<std::streamoff>(header.e_phoff));
    REQUIRE(stream.read(reinterpret_cast<char *>(segments.data()),
                        static_cast<std::streamsize>(segments.size() * sizeof(ElfW(Phdr)))));
    std::uintmax_t end = 0;
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type == PT_LOAD)
            end = std::max<std::uintmax_t>(end, segment.p_offset + segment.p_filesz);
    }
    REQUIRE(end < fs::file_size(library));
    return end;
}

} // namespace

TEST_CASE("lookups")
{
    // Nothing is loaded when the binding is made, and each function is
    // looked up once, at its first call: the counted stand-in counts lookups.
    StandInFolder root;
    const fs::path copy = root.copy(QZTEST_COUNTED_LIBRARY, "program");
    LazyDeviceLibrary device(copy.parent_path());
    CHECK(stateOf(copy) == nullptr);

    std::int32_t a = 0;
    std::int32_t flags = 0;
    std::uint8_t b = 0;
    constexpr int polls = 1000;
    for (int i = 0; i < polls; ++i)
        REQUIRE(device.EX_CheckScanStatus(1, a, b, flags).called());
    QzTestState *state = stateOf(copy);
    REQUIRE(state != nullptr);
    CHECK(state->calls[QZTEST_EX_CheckScanStatus] == polls);
    CHECK(state->lookups[QZTEST_EX_CheckScanStatus] == 1);

    // The library stays the one loaded at the first call, file or no file.
    fs::remove(copy);
    std::int16_t id = 0;
    for (int i = 0; i < 3; ++i) {
        REQUIRE(device.EX_Connect(id).called());
        REQUIRE(device.EX_SetDataLogOptions(1, QZ_OPTION_MAX_LOG_SIZE, 100, 0).called());
        REQUIRE(device.EX_Run(1).called());
        REQUIRE(device.EX_Stop(1).called());
        REQUIRE(device.EX_StopComplete(1).called());
    }
    for (int f = 0; f < QZTEST_FUNCTION_COUNT; ++f) {
        CAPTURE(f);
        CHECK(state->lookups[f] == 1);
        CHECK(state->calls[f] == (f == QZTEST_EX_CheckScanStatus ? polls : 3));
    }
}

TEST_CASE("one_library")
{
    // A function reported missing leaves the library loaded as it is: a
    // complete one put earlier in the search afterwards (here in the program
    // folder, before the private install folder that the first came from) is
    // not opened, so that the functions of two files never mix.
    StandInFolder root;
    const fs::path bin = root.folder("bin");
    const fs::path first = root.copy(QZTEST_NO_STOP_LIBRARY, fs::path("bin") / KORVEX_PRIVATE_LIBDIR_FROM_BIN);
    LazyDeviceLibrary device(bin);
    REQUIRE(device.EX_Run(1).called());
    QzTestState *state = stateOf(first);
    REQUIRE(state != nullptr);
    CHECK_FALSE(device.EX_Stop(1).called());

    const fs::path later = root.copy(QZTEST_FULL_LIBRARY, "bin");
    CHECK_FALSE(device.EX_Stop(1).called());
    REQUIRE(device.EX_StopComplete(1).called());
    CHECK(state->calls[QZTEST_EX_StopComplete] == 1);
    CHECK(stateOf(later) == nullptr);
}

TEST_CASE("search")
{
    StandInFolder root;
    const fs::path marker = root.path() / "marker";
    const fs::path planted = root.copy(QZTEST_PLANTED_LIBRARY, "planted").parent_path();
    const fs::path good = root.copy(QZTEST_FULL_LIBRARY, "good");
    const fs::path own = root.copy(QZTEST_FULL_LIBRARY, "own");
    const fs::path foreign = root.copy(QZTEST_FULL_LIBRARY, "arm");
    makeForeign(foreign);
    const fs::path bin = root.folder("prefix/bin");
    const fs::path privateCopy =
        root.copy(QZTEST_FULL_LIBRARY, fs::path("prefix/bin") / KORVEX_PRIVATE_LIBDIR_FROM_BIN);
    const fs::path beside = root.copy(QZTEST_FULL_LIBRARY, "prefix/origin");
    const fs::path inSubfolder = root.copy(QZTEST_FULL_LIBRARY, "sub" / LoaderSubfolder);
    const std::string nolib = root.folder("nolib").string();
    const std::string empty = root.folder("program").string();
    const std::string r = root.path().string() + "/";
    std::ofstream(root.path() / "afile") << "a file where a folder is looked for\n";
    // The planted library where the system loader's $LIB leads, whatever
    // its value on this system.
    for (const char *lib : {"lib", "lib64", "lib/x86_64-linux-gnu", "lib/i386-linux-gnu", "lib/aarch64-linux-gnu"})
        (void)root.copy(QZTEST_PLANTED_LIBRARY, fs::path("dollar") / lib);
    const std::string dollar = r + "dollar/$LIB";
    // Thousands of entries, none with the library.
    std::string many = "/nk/0";
    for (int i = 1; i < 5600; ++i)
        many += ":/nk/" + std::to_string(i);

    // The controls: the planted library does leave its marker when loaded,
    // and a bare-name search from its folder with an empty entry loads it,
    // as does one with the $LIB entry.
    Outcome control = run({{"--open", (planted / QZ_USB2K_FILE_NAME).string()}, {}, root.path(), marker});
    CHECK(control.result == "opened");
    CHECK(fs::exists(marker));
    fs::remove(marker);
    for (const std::string &setting : {nolib + ":", dollar}) {
        control = run({{"--open", QZ_USB2K_FILE_NAME}, setting, planted, marker});
        CHECK(control.result == "opened");
        CHECK(fs::exists(marker));
        fs::remove(marker);
    }

    const struct
    {
        const char *what;
        std::optional<std::string> libraryPath;
        std::string programDir;
        fs::path workingDir;
        fs::path expected; // empty: nothing may be loaded
        std::vector<std::string> pieces;
        bool present = false; // a file was there, which could not be loaded
    } rows[] = {
        {"absolute entries only", r + "good", empty, planted, good, {}},
        {"the program folder comes first", r + "good", r + "own", planted, own, {}},
        {"unset: the standard search", std::nullopt, empty, planted, {}, {empty, "the standard search: "}},
        {"set but empty: unused", "", empty, planted, {}, {"the standard search (LD_LIBRARY_PATH=\"\"): "}},
        {"a trailing empty entry",
         nolib + ":",
         empty,
         planted,
         {},
         {inQuotes(nolib + "/" QZ_USB2K_FILE_NAME) + ": No such file",
          "the standard search not used (LD_LIBRARY_PATH=\"" + nolib
              + ":\"): an empty entry would be taken from the working directory"}},
        {"a leading empty entry", ":" + nolib, empty, planted, {}, {"an empty entry would be taken"}},
        {"an empty entry after ';'", nolib + ";", empty, planted, {}, {"an empty entry would be taken"}},
        {"a relative entry", nolib + ":planted", empty, root.path(), {}, {"the relative entry \"planted\""}},
        {"absolute entries after an empty one", nolib + "::" + r + "good", empty, planted, good, {}},
        {"the private folder after them", nolib + ":", bin.string(), planted, privateCopy, {}},
        {"the private folder, LD_LIBRARY_PATH unset", std::nullopt, bin.string(), planted, privateCopy, {}},
        {"LD_LIBRARY_PATH before the private folder", r + "good", bin.string(), planted, good, {}},
        // As "/opt/maker/lib:$LD_LIBRARY_PATH" gives with the variable empty.
        {"and with a trailing empty entry", r + "good:", bin.string(), planted, good, {}},
        {"the first unsafe entry is named",
         "first:" + nolib + "::second",
         empty,
         root.path(),
         {},
         {"the relative entry \"first\" would be taken"}},
        {"an entry that is a file is passed over", r + "afile:" + r + "good", empty, planted, good, {}},
        {"and, with nothing else found, is not found",
         r + "afile",
         empty,
         planted,
         {},
         {inQuotes(r + "afile/" QZ_USB2K_FILE_NAME) + ": Not a directory", "the standard search (LD_LIBRARY_PATH="}},
        {"$ORIGIN is the program folder", "$ORIGIN/../origin", bin.string(), planted, beside, {}},
        {"${ORIGIN} too", "${ORIGIN}/../origin:", bin.string(), planted, beside, {}},
        {"$ORIGIN with no absolute program folder: the entry is dropped",
         "$ORIGIN/../origin",
         "planted",
         root.path(),
         {},
         {"\"planted\": skipped", "the standard search (LD_LIBRARY_PATH=\"$ORIGIN/../origin\"): "}},
        {"a relative program folder",
         std::nullopt,
         "planted",
         root.path(),
         {},
         {"\"planted\": skipped, not an absolute folder"}},
        {"the program folder \".\"", std::nullopt, ".", planted, {}, {"\".\": skipped, not an absolute folder"}},
        {"an empty program folder", std::nullopt, "", planted, {}, {"the standard search: "}},
        // A library built for another machine is passed over, as the loader
        // passes it over; the next place is tried.
        {"another machine's library is passed over", r + "arm:" + r + "good", empty, planted, good, {}},
        {"whatever the trailing ':'", r + "arm:" + r + "good:", empty, planted, good, {}},
        {"in the program folder too", r + "good", r + "arm", planted, good, {}},
        {"and each reason is given",
         r + "arm::" + nolib,
         empty,
         planted,
         {},
         {inQuotes(foreign) + ": built for another machine",
          inQuotes(nolib + "/" QZ_USB2K_FILE_NAME) + ": No such file"},
         true},
        // A name is quoted as a setting is: a line break in an entry cannot
        // make a line of its own, nor an escape sequence reach the terminal.
        {"a line break in an entry",
         r + "nolib\nConnected to: 1",
         empty,
         planted,
         {},
         {"\"" + r + "nolib\\nConnected to/" QZ_USB2K_FILE_NAME "\": No such file",
          "(LD_LIBRARY_PATH=\"" + r + R"(nolib\nConnected to: 1"): the relative entry " 1" would be taken)"}},
        {"escape sequences in an entry",
         r + "\x1b[2J\x1b[31m\x7f",
         empty,
         planted,
         {},
         {"\"" + r + "\\x1b[2J\\x1b[31m\\x7f/" QZ_USB2K_FILE_NAME "\": No such file"}},
        {"thousands of entries: the first few named, the rest counted",
         many,
         empty,
         planted,
         {},
         {"\"/nk/0/" QZ_USB2K_FILE_NAME "\": No such file",
          "; 5594 more folders, not named here; the standard search"}},
        // The system loader would expand "$LIB" itself, and load the planted
        // library from where it leads.
        {"a \"$\" other than a leading $ORIGIN: unsafe", r + "good:" + dollar, empty, planted, good, {}},
        {"and never expanded by the system loader",
         nolib + ":" + dollar,
         empty,
         root.path(),
         {},
         {"the entry \"" + dollar + R"(" holds a "$" that the system loader would expand)"}},
        // A whole library in the system loader's own subfolder of an entry
        // is its to take: there the bare-name load finds it.
        {"a library in a subfolder of an entry", r + "sub", empty, planted, inSubfolder, {}},
    };
    for (const auto &row : rows) {
        INFO(std::string(row.what));
        const Outcome outcome =
            run({{"--connect", row.programDir, QZ_USB2K_FILE_NAME}, row.libraryPath, row.workingDir, marker});
        CHECK_MESSAGE(!fs::exists(marker), "the planted library was loaded");
        fs::remove(marker);
        if (!row.expected.empty())
            checkLoaded(outcome, row.expected);
        else
            checkFailed(outcome,
                        std::string("device library " QZ_USB2K_FILE_NAME)
                            + (row.present ? " could not be loaded: " : " not found: "),
                        row.pieces);
    }
}

TEST_CASE("unfit_files")
{
    // A file that cannot be loaded is reported with its reason wherever the
    // search meets it, at once, and ends the search: nothing is loaded from
    // elsewhere, not the good copy later in the search, not the planted one
    // in the working directory.
    StandInFolder root;
    const fs::path marker = root.path() / "marker";
    const fs::path planted = root.copy(QZTEST_PLANTED_LIBRARY, "planted").parent_path();
    const std::string good = root.copy(QZTEST_FULL_LIBRARY, "good").parent_path().string();
    const std::string nothing = root.folder("nothing").string();
    const std::uintmax_t needed = segmentsEnd(QZTEST_FULL_LIBRARY);
    const auto cut = [](std::uintmax_t length) {
        return [length](const fs::path &f) {
            fs::copy_file(QZTEST_FULL_LIBRARY, f);
            fs::resize_file(f, length);
        };
    };

    // A copy cut short within its segments is a real danger: loaded as it
    // is, it kills the process.
    const fs::path half = root.folder("half") / QZ_USB2K_FILE_NAME;
    cut(needed / 2)(half);
    const Outcome control = run({{"--open", half.string()}, {}, root.path(), marker});
    CHECK_MESSAGE(!control.ended.empty(), control.result);
    // The system loader's own search for the bare name maps such a copy too
    // from its subfolders of an entry of LD_LIBRARY_PATH.
    const fs::path hwcaps = root.folder("hwcaps");
    cut(needed / 2)(root.folder(hwcaps / LoaderSubfolder) / QZ_USB2K_FILE_NAME);
    const Outcome bareControl = run({{"--open", QZ_USB2K_FILE_NAME}, hwcaps.string(), root.path(), marker});
    CHECK_MESSAGE(!bareControl.ended.empty(), bareControl.result);

    const struct
    {
        const char *what;
        std::function<void(const fs::path &)> make; // makes the file at this path
        std::string reason;
    } rows[] = {
        {"empty", cut(0), "cut short at 0 bytes"},
        {"cut within its ELF header", cut(20), "cut short at 20 bytes"},
        {"cut within its program headers", cut(100), "cut short at 100 bytes"},
        {"cut within its segments", cut(needed / 2), "cut short at " + std::to_string(needed / 2) + " bytes"},
        {"one byte short", cut(needed - 1), "cut short at " + std::to_string(needed - 1) + " bytes"},
        {"a FIFO", [](const fs::path &f) { REQUIRE(mkfifo(f.c_str(), 0644) == 0); }, "not a regular file"},
        {"a folder", [](const fs::path &f) { fs::create_directory(f); }, "not a regular file"},
        {"not a library", [](const fs::path &f) { std::ofstream{f} << std::string(200, 'x'); }, "not an ELF file"},
        {"four bytes, not ELF", [](const fs::path &f) { std::ofstream{f} << "abcd"; }, "not an ELF file"},
        {"needing a symbol no library defines", [](const fs::path &f) { fs::copy_file(QZTEST_UNRESOLVED_LIBRARY, f); },
         "undefined symbol: qztest_defined_nowhere"},
    };
    // Each place the search looks in, for a case's own folder d: the program
    // folder, the folder the file is put in, LD_LIBRARY_PATH.
    struct Place
    {
        fs::path programDir, folder;
        std::optional<std::string> libraryPath;
    };
    const struct
    {
        const char *where;
        std::function<Place(const fs::path &d)> at;
    } places[] = {
        {"the program folder",
         [&](const fs::path &d) {
             return Place{d, d, good};
         }},
        {"an entry of LD_LIBRARY_PATH",
         [&](const fs::path &d) {
             return Place{nothing, d, d.string() + ":" + good};
         }},
        {"an entry of LD_LIBRARY_PATH with a trailing ':'",
         [&](const fs::path &d) {
             return Place{nothing, d, d.string() + ":" + good + ":"};
         }},
        {"the private install folder",
         [](const fs::path &d) {
             return Place{d / "bin", d / "bin" / KORVEX_PRIVATE_LIBDIR_FROM_BIN, std::nullopt};
         }},
        // Where only the system loader's own search would find the file.
        {"the loader's glibc-hwcaps subfolder of an entry of LD_LIBRARY_PATH",
         [&](const fs::path &d) {
             return Place{nothing, d / LoaderSubfolder, d.string()};
         }},
        {"its tls subfolder",
         [&](const fs::path &d) {
             return Place{nothing, d / "tls", d.string()};
         }},
        {"its nested tls subfolder of the platform",
         [&](const fs::path &d) {
             return Place{nothing, d / NestedLoaderSubfolder, d.string()};
         }},
    };
    int n = 0;
    for (const auto &row : rows) {
        for (const auto &place : places) {
            const std::string what = std::string(row.what) + " in " + place.where;
            INFO(what);
            const Place p = place.at(root.folder("case-" + std::to_string(++n)));
            fs::create_directories(p.folder);
            const fs::path file = p.folder / QZ_USB2K_FILE_NAME;
            row.make(file);
            const Outcome outcome =
                run({{"--connect", p.programDir.string(), QZ_USB2K_FILE_NAME}, p.libraryPath, planted, marker});
            CHECK_MESSAGE(!fs::exists(marker), "the planted library was loaded");
            checkRefused(outcome, inQuotes(file) + ": " + row.reason);
        }
    }

    // What lies past the segments (section headers, debugging data) is not
    // needed for loading: a copy that ends with its segments is used.
    const fs::path program = root.folder("program-whole-segments");
    cut(needed)(program / QZ_USB2K_FILE_NAME);
    checkLoaded(run({{"--connect", program.string(), QZ_USB2K_FILE_NAME}, good, planted, marker}),
                program / QZ_USB2K_FILE_NAME);
}

TEST_CASE("program_folder")
{
    // The program's folder as the system names it, in bytes: a folder name
    // that is not valid UTF-8 still leads to the library beside the program.
    StandInFolder root;
    const fs::path folder = root.folder("bin-\xff\xfe-\xc3");
    const fs::path program = folder / "tst_librarysearch";
    fs::copy_file("/proc/self/exe", program);
    const fs::path copy = root.copy(QZTEST_FULL_LIBRARY, folder.filename());

    Child child{{"--connect", "@own", QZ_USB2K_FILE_NAME}, std::nullopt, root.path(), root.path() / "marker"};
    child.program = program;
    const Outcome outcome = run(child);
    CHECK(outcome.folder == folder.string());
    checkLoaded(outcome, copy);
}

TEST_CASE("runpath")
{
    // What the bare-name load finds: here through the RUNPATH of a copy of
    // this program, which names the folder runpath/ beside it. That load too
    // binds every symbol at once, so a library needing one that nobody
    // defines fails there, and does not end the process at its first call.
    // It comes after the private install folder, whose RUNPATH entry the
    // installed program has.
    StandInFolder root;
    const fs::path bin = root.folder("bin");
    const fs::path program = bin / "tst_librarysearch";
    fs::copy_file("/proc/self/exe", program);
    const fs::path inRunpath = root.folder("bin/runpath") / QZ_USB2K_FILE_NAME;
    const fs::path inPrivate = root.folder(fs::path("bin") / KORVEX_PRIVATE_LIBDIR_FROM_BIN) / QZ_USB2K_FILE_NAME;
    const struct
    {
        const char *what;
        const char *runpathLibrary;
        const char *privateLibrary; // null: none there
        fs::path expected;          // empty: nothing may be loaded
        std::string reason;
    } rows[] = {
        {"found through the RUNPATH", QZTEST_FULL_LIBRARY, nullptr, inRunpath, {}},
        {"needing a symbol no library defines",
         QZTEST_UNRESOLVED_LIBRARY,
         nullptr,
         {},
         inQuotes(inRunpath) + ": undefined symbol: qztest_defined_nowhere"},
        {"the private folder before it", QZTEST_FULL_LIBRARY, QZTEST_FULL_LIBRARY, inPrivate, {}},
        {"a library there that cannot be loaded ends the search",
         QZTEST_FULL_LIBRARY,
         QZTEST_UNRESOLVED_LIBRARY,
         {},
         inQuotes(inPrivate) + ": undefined symbol: qztest_defined_nowhere"},
    };
    for (const auto &row : rows) {
        INFO(std::string(row.what));
        fs::remove(inRunpath);
        fs::remove(inPrivate);
        fs::copy_file(row.runpathLibrary, inRunpath);
        if (row.privateLibrary != nullptr)
            fs::copy_file(row.privateLibrary, inPrivate);
        Child child{{"--connect", "@own", QZ_USB2K_FILE_NAME}, std::nullopt, root.path(), root.path() / "marker"};
        child.program = program;
        const Outcome outcome = run(child);
        CHECK(outcome.folder == bin.string());
        if (!row.expected.empty())
            checkLoaded(outcome, row.expected);
        else
            checkRefused(outcome, row.reason);
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && (std::string_view(argv[1]) == "--connect" || std::string_view(argv[1]) == "--open"))
        return child({argv + 1, argv + argc});
    return doctest::Context(argc, argv).run();
}
