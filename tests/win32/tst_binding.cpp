// The binding on Windows: LazyDeviceLibrary over WindowsLoader against
// stand-in DLLs. Every argument and reference crosses the stdcall boundary
// of the 32-bit library intact; the library is looked for in the program's
// folder and the safe default folders only; failures say what is wrong.
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "WideText.h"
#include "qztest_library.h"

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

using namespace korvex;
namespace fs = std::filesystem;

namespace {

// The stand-ins, each in a folder of its own beside this program. Each test
// case runs in a process of its own (one CTest test each): a DLL once
// loaded would answer every later load of the same name.
const fs::path Here = loader::programFolder();
const fs::path FullLibrary = Here / "lib-full";
const fs::path NoStopLibrary = Here / "lib-no-stop";
const fs::path NeighbourLibrary = Here / "lib-neighbour";
const fs::path PlantedLibrary = Here / "lib-planted";
// The simulated library of the build of the other bitness, put here by the
// test's set-up.
const fs::path OtherBitnessLibrary = Here / "lib-other";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
bool endsWith(const std::string &text, const std::string &end) { return text.ends_with(end); }

std::string utf8(const fs::path &path) { return win32::narrow(path.native()); }

fs::path systemFolder()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    REQUIRE((length > 0 && length < MAX_PATH));
    return {std::wstring(folder, length)};
}

// The record of the stand-in in folder, which the binding has loaded: the
// same module, found by its path among the process's loaded DLLs.
QzTestState &recordOfLoaded(const fs::path &folder)
{
    HMODULE module = GetModuleHandleW((folder / "QZ_USB2k.dll").c_str());
    REQUIRE_MESSAGE(module != nullptr, "not loaded from " << utf8(folder));
    std::string why;
    auto *record = reinterpret_cast<qztest_state_fn>(loader::symbol(module, "qztest_state", why));
    REQUIRE_MESSAGE((record != nullptr), why);
    return *record();
}

// The stack pointer where the caller stands.
#if defined(__i386__)
#define READ_STACK_POINTER(into) asm volatile("movl %%esp, %0" : "=r"(into))
#else
#define READ_STACK_POINTER(into) asm volatile("movq %%rsp, %0" : "=r"(into))
#endif

// A fresh, empty folder of its own under the system's temporary folder.
struct TempFolder
{
    fs::path path;
    explicit TempFolder(const char *name)
    {
        path = fs::temp_directory_path()
               / (std::string("korvex-win32-") + name + "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
};

} // namespace

// Called a great many times: a caller and a library that disagreed on who
// takes the arguments off the stack would move the stack pointer at every
// call, and the values read back through the references would go wrong.
TEST_CASE("every argument and reference crosses the calling convention intact, and the stack with it")
{
    LazyDeviceLibrary device(FullLibrary);
    std::int16_t id = 0;
    REQUIRE(device.EX_Connect(id).called());
    QzTestState &record = recordOfLoaded(FullLibrary);

    volatile std::uint64_t canary = 0x0123456789abcdefULL;
    std::uintptr_t stackBefore = 0;
    std::uintptr_t stackAfter = 0;
    int mismatches = 0;
    READ_STACK_POINTER(stackBefore);
    for (int i = 1; i <= 20000; ++i) {
        const auto devId = static_cast<std::int16_t>(-i);
        record.result = static_cast<std::uint8_t>(i * 7);
        record.connectId = static_cast<std::int16_t>(i * 3 - 30000);
        record.outStatusA = -i * 1000;
        record.outStatusB = static_cast<std::uint8_t>(255 - i % 251);
        record.outStatusFlags = i * 16 + 8;

        std::int16_t connectId = devId;
        const CallResult connect = device.EX_Connect(connectId);
        mismatches += connect.value() != record.result || record.devId != devId || connectId != record.connectId;

        const CallResult options = device.EX_SetDataLogOptions(devId, 9, 0x7fff0000 + i, -i);
        mismatches += options.value() != record.result || record.devId != devId || record.option != 9
                      || record.maxSize != 0x7fff0000 + i || record.reserved != -i;

        std::int32_t statusA = i;
        std::uint8_t statusB = static_cast<std::uint8_t>(i % 256);
        std::int32_t statusFlags = -2 * i;
        const CallResult status = device.EX_CheckScanStatus(devId, statusA, statusB, statusFlags);
        mismatches += status.value() != record.result || record.devId != devId || record.statusA != i
                      || record.statusB != i % 256 || record.statusFlags != -2 * i || statusA != record.outStatusA
                      || statusB != record.outStatusB || statusFlags != record.outStatusFlags;

        mismatches += device.EX_Run(devId).value() != record.result || record.devId != devId;
        mismatches += device.EX_Stop(devId).value() != record.result || record.devId != devId;
        mismatches += device.EX_StopComplete(devId).value() != record.result || record.devId != devId;
    }
    READ_STACK_POINTER(stackAfter);
    CHECK(mismatches == 0);
    CHECK(stackAfter == stackBefore);
    CHECK(canary == 0x0123456789abcdefULL);
    for (int f = 0; f < QZTEST_FUNCTION_COUNT; ++f)
        CHECK(record.calls[f] == (f == QZTEST_EX_Connect ? 1 : 0) + 20000);
}

// The maker's library may come with DLLs of its own beside it: loaded from
// its folder, it finds them there, though that folder is neither the
// program's nor on any search path.
TEST_CASE("the library finds the DLLs beside it")
{
    LazyDeviceLibrary device(NeighbourLibrary);
    std::int16_t id = 0;
    const CallResult connect = device.EX_Connect(id);
    REQUIRE_MESSAGE(connect.called(), connect.error());
    CHECK(id == 4321);
}

TEST_CASE("a library in the working directory or on PATH is never loaded")
{
    TempFolder work("planted");
    fs::copy_file(PlantedLibrary / "QZ_USB2k.dll", work.path / "QZ_USB2k.dll");
    const fs::path marker = work.path / "loaded.marker";
    SetEnvironmentVariableW(L"QZTEST_MARKER", marker.c_str());
    const std::wstring path = work.path.wstring() + L";" + _wgetenv(L"PATH");
    SetEnvironmentVariableW(L"PATH", path.c_str());
    REQUIRE(SetCurrentDirectoryW(work.path.c_str()));

    struct Case
    {
        const char *name;
        fs::path programDir;
    };
    const Case cases[] = {
        {"program folder without the library", NoStopLibrary.parent_path()},
        {"no program folder", fs::path()},
        {"a relative program folder", fs::path(".")},
    };
    for (const Case &c : cases) {
        const std::string folder = c.name;
        CAPTURE(folder);
        LazyDeviceLibrary device(c.programDir);
        std::int16_t id = 0;
        const CallResult connect = device.EX_Connect(id);
        CHECK_FALSE(connect.called());
        CHECK_MESSAGE(contains(connect.error(), "not found"), connect.error());
        CHECK(id == 0);
        CHECK_FALSE(fs::exists(marker));
    }
    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
}

TEST_CASE("what is missing is reported with Windows' reason and its number")
{
    SUBCASE("the library")
    {
        // Each folder looked in is named once, the program's too.
        TempFolder empty("empty");
        const std::string system = "the Windows system folder " + utf8(systemFolder());
        const struct
        {
            const char *name;
            fs::path programDir;
            std::string lookedIn;
        } cases[] = {
            {"from an empty folder", empty.path,
             utf8(empty.path) + ", the program's folder " + utf8(Here) + " and " + system},
            {"from the program's own folder", Here, utf8(Here) + " (the program's folder) and " + system},
        };
        for (const auto &c : cases) {
            CAPTURE(c.name);
            LazyDeviceLibrary device(c.programDir);
            std::int16_t id = 0;
            const CallResult run = device.EX_Run(id);
            CHECK_FALSE(run.called());
            CHECK_MESSAGE(contains(run.error(), "device library QZ_USB2k.dll not found"), run.error());
            CHECK_MESSAGE(contains(run.error(), "(error 126)"), run.error());
            CHECK_MESSAGE(endsWith(run.error(), "; looked in " + c.lookedIn), run.error());
        }
    }
    SUBCASE("a DLL that the library needs")
    {
        // The library is there; the DLL it imports, which lies beside it in
        // its own folder, is not.
        TempFolder alone("alone");
        fs::copy_file(NeighbourLibrary / "QZ_USB2k.dll", alone.path / "QZ_USB2k.dll");
        LazyDeviceLibrary device(alone.path);
        std::int16_t id = 0;
        const CallResult connect = device.EX_Connect(id);
        CHECK_FALSE(connect.called());
        CHECK_MESSAGE(contains(connect.error(), utf8(alone.path / "QZ_USB2k.dll") + " could not be loaded: "),
                      connect.error());
        CHECK_MESSAGE(contains(connect.error(), "(error 126)"), connect.error());
        CHECK_MESSAGE(contains(connect.error(), "; a DLL that it needs is missing: \"neighbour.dll\""),
                      connect.error());
    }
    SUBCASE("a DLL name with a line separator in the import table")
    {
        // The name is the file's own: quoted, it stays on the message's line
        // (a control character cannot be in a file name on Windows; U+2028,
        // which a text box shows as a line break, can).
        TempFolder forged("forged");
        std::ifstream in(NeighbourLibrary / "QZ_USB2k.dll", std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name("neighbour.dll\0", 14);
        const std::string separated("x\xe2\x80\xa8"
                                    "Connected\0",
                                    14);
        std::size_t at = image.find(name);
        REQUIRE(at != std::string::npos);
        for (; at != std::string::npos; at = image.find(name, at))
            image.replace(at, name.size(), separated);
        std::ofstream(forged.path / "QZ_USB2k.dll", std::ios::binary) << image;
        LazyDeviceLibrary device(forged.path);
        std::int16_t id = 0;
        const CallResult connect = device.EX_Connect(id);
        CHECK_FALSE(connect.called());
        CHECK_MESSAGE(contains(connect.error(), R"(; a DLL that it needs is missing: "x\u2028Connected")"),
                      connect.error());
        CHECK_FALSE(contains(connect.error(), "\xe2\x80\xa8"));
    }
    SUBCASE("a function")
    {
        LazyDeviceLibrary device(NoStopLibrary);
        const CallResult stop = device.EX_Stop(1);
        CHECK_FALSE(stop.called());
        CHECK_MESSAGE(contains(stop.error(), "function EX_Stop not found in QZ_USB2k.dll"), stop.error());
        CHECK_MESSAGE(contains(stop.error(), "(error 127)"), stop.error());
        // The rest of the library is there.
        CHECK(device.EX_StopComplete(1).called());
    }
    SUBCASE("a name with a folder in it")
    {
        LazyDeviceLibrary device(FullLibrary, "..\\lib-planted\\QZ_USB2k.dll");
        const CallResult run = device.EX_Run(1);
        CHECK_FALSE(run.called());
        CHECK_MESSAGE(contains(run.error(), "not a plain file name"), run.error());
    }
}

namespace {

// Connects with programDir as the program's folder: the call must fail,
// naming file, with each of words in its message, which it returns.
std::string checkUnfit(const fs::path &programDir, const fs::path &file, std::initializer_list<std::string> words)
{
    LazyDeviceLibrary device(programDir);
    std::int16_t id = 0;
    const CallResult connect = device.EX_Connect(id);
    CHECK_FALSE(connect.called());
    for (const std::string &word : words)
        CHECK_MESSAGE(contains(connect.error(), word), connect.error());
    CHECK_MESSAGE(contains(connect.error(), "device library " + utf8(file) + " could not be loaded: "),
                  connect.error());
    return connect.error();
}

// The name of the program that runs, which the messages use: this test, or
// a copy of it run as korvex-scan.exe (KORVEX_EXPECT_PROGRAM, set by its test).
const std::string Program =
    std::getenv("KORVEX_EXPECT_PROGRAM") != nullptr ? std::getenv("KORVEX_EXPECT_PROGRAM") : "tst_binding";

#ifdef _WIN64
const std::string OtherBitnessWords = "the DLL is a 32-bit (i386) library and this " + Program
                                      + " is the 64-bit (x86-64) build: use the 32-bit build of " + Program
                                      + " with it";
#else
const std::string OtherBitnessWords = "the DLL is a 64-bit (x86-64) library and this " + Program
                                      + " is the 32-bit (i386) build: use the 64-bit build of " + Program + " with it";
#endif

// The first bytes of a file, written to another.
void copyStart(const fs::path &from, const fs::path &to, std::uintmax_t bytes)
{
    std::ifstream in(from, std::ios::binary);
    std::string start(static_cast<std::size_t>(bytes), '\0');
    REQUIRE(in.read(start.data(), static_cast<std::streamsize>(start.size())));
    std::ofstream(to, std::ios::binary) << start;
}

} // namespace

TEST_CASE("a DLL of the other bitness says which it is and which panel to use")
{
    REQUIRE(fs::exists(OtherBitnessLibrary / "QZ_USB2k.dll"));
    checkUnfit(OtherBitnessLibrary, OtherBitnessLibrary / "QZ_USB2k.dll", {"(error 193)", OtherBitnessWords});
}

// Run from a folder of its own where the other bitness's DLL lies beside
// this program (set up by the test's fixture): the standard search finds it
// there, and says so as the search by path does.
TEST_CASE("the standard search names a DLL of the other bitness too")
{
    REQUIRE_MESSAGE(fs::exists(Here / "QZ_USB2k.dll"), "not beside " << utf8(Here));
    TempFolder empty("searched");
    checkUnfit(empty.path, Here / "QZ_USB2k.dll", {"(error 193)", OtherBitnessWords});
}

TEST_CASE("a file that is no DLL, or a damaged one, says what is wrong with it")
{
    SUBCASE("a DLL cut short")
    {
        // Of this very bitness, as a copy broken off would be: no other
        // build of the panel would load it either.
        const fs::path whole = FullLibrary / "QZ_USB2k.dll";
        const std::uintmax_t size = fs::file_size(whole);
        REQUIRE(size > 8192);
        for (const std::uintmax_t cut : {std::uintmax_t{512}, std::uintmax_t{4096}, size / 2}) {
            CAPTURE(cut);
            TempFolder folder("cut");
            copyStart(whole, folder.path / "QZ_USB2k.dll", cut);
            const std::string error = checkUnfit(folder.path, folder.path / "QZ_USB2k.dll",
                                                 {"(error 193)", "cut short", std::to_string(cut)});
            CHECK_FALSE(contains(error, "build of " + Program + " with it"));
        }
    }
    SUBCASE("no DLL at all")
    {
        TempFolder folder("not-a-dll");
        std::ofstream(folder.path / "QZ_USB2k.dll") << "not a library at all\n";
        checkUnfit(folder.path, folder.path / "QZ_USB2k.dll",
                   {"(error 193)", "this " + Program + " is the", "the file is not a Windows DLL at all"});
    }
    SUBCASE("a folder in the library's place")
    {
        // As on Linux: not a regular file, rather than Windows' "access denied".
        TempFolder folder("folder");
        fs::create_directory(folder.path / "QZ_USB2k.dll");
        checkUnfit(folder.path, folder.path / "QZ_USB2k.dll", {"could not be loaded: not a regular file"});
    }
}

TEST_CASE("the program's folder comes from the system, whatever the working directory")
{
    TempFolder elsewhere("elsewhere");
    REQUIRE(SetCurrentDirectoryW(elsewhere.path.c_str()));
    const fs::path folder = loader::programFolder();
    CHECK(folder.is_absolute());
    CHECK(fs::exists(folder / "tst_binding.exe"));
    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
}
