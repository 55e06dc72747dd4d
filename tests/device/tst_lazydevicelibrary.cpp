// LazyDeviceLibrary against the stand-in libraries built next to this test:
// what the binding does on every platform, whatever the loader beneath it.
// Each case copies the library it needs into a fresh folder (StandInFolder.h)
// and reaches the copy's state block through the loader too.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "StandInFolder.h"
#include "qztest_library.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

using korvex::CallResult;
using korvex::LazyDeviceLibrary;
namespace fs = std::filesystem;

namespace {

// The state block of the stand-in at file: the library the binding loaded
// from there, or a fresh load of it if the binding did not.
QzTestState &stateOf(const fs::path &file)
{
    // Splits the path into the folder and bare file name that open takes. Opening a file that is
    // already loaded gives the same instance, so the block returned is the one the binding's calls
    // write to. After a fresh load the static block is all zero.
    const korvex::loader::Library library = korvex::loader::open(file.parent_path(), file.filename().string());
    REQUIRE_MESSAGE(library.handle != nullptr, library.error);
    std::string error;
    auto hook = reinterpret_cast<qztest_state_fn>(korvex::loader::symbol(library.handle, "qztest_state", error));
    // Must stop here, since the return below calls through the pointer. The exception ends the
    // test case and carries the loader's reason.
    if (hook == nullptr)
        throw std::runtime_error("no test hook in " + file.string() + ": " + error);
    return *hook();
}

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// Each of the six calls, with arguments of no consequence, indexed like
// QzTestState::calls.
using Call = CallResult (*)(LazyDeviceLibrary &);
// Arguments for the reference parameters in the table below. They sit outside the lambdas because
// a lambda that captures does not convert to the plain function pointer Call. Calls overwrite
// them, so no test may rely on their values.
std::int16_t scratchId = 0;
std::int32_t scratchA = 0, scratchFlags = 0;
std::uint8_t scratchB = 0;
const Call everyCall[QZTEST_FUNCTION_COUNT] = {
    [](LazyDeviceLibrary &d) { return d.EX_Connect(scratchId); },
    [](LazyDeviceLibrary &d) { return d.EX_SetDataLogOptions(1, QZ_OPTION_MAX_LOG_SIZE, 100, 0); },
    [](LazyDeviceLibrary &d) { return d.EX_Run(1); },
    [](LazyDeviceLibrary &d) { return d.EX_CheckScanStatus(1, scratchA, scratchB, scratchFlags); },
    [](LazyDeviceLibrary &d) { return d.EX_Stop(1); },
    [](LazyDeviceLibrary &d) { return d.EX_StopComplete(1); },
};

} // namespace

TEST_CASE("a library missing at the first calls is loaded at the first call after it appears")
{
    // A name of its own, found nowhere else.
    const std::string name = "absent_" QZ_USB2K_FILE_NAME;
    StandInFolder program;
    LazyDeviceLibrary device(program.path(), name);
    std::int16_t id = 5;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        CAPTURE(attempt);
        for (const CallResult &r :
             {device.EX_Connect(id), device.pollScanStatus(1, scratchA, scratchB, scratchFlags)}) {
            REQUIRE_FALSE(r.called());
            CHECK_MESSAGE(r.error().starts_with("device library " + name + " not found: "), r.error());
            CHECK_MESSAGE(contains(r.error(), program.path().string()), r.error());
        }
    }
    CHECK(id == 5);

    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY, {}, name);
    const CallResult r = device.EX_Connect(id);
    REQUIRE_MESSAGE(r.called(), r.error());
    CHECK(stateOf(copy).calls[QZTEST_EX_Connect] == 1);
    // The poll loop's status call: looked up at its first call, then
    // straight to the library's function.
    for (int call = 1; call <= 3; ++call) {
        const CallResult status = device.pollScanStatus(1, scratchA, scratchB, scratchFlags);
        REQUIRE_MESSAGE(status.called(), status.error());
        CHECK(stateOf(copy).calls[QZTEST_EX_CheckScanStatus] == call);
    }
}

// One device and one copy serve all six functions, so the counts add up from one round to the
// next. A call that reached the wrong function would raise another function's count.
TEST_CASE("each call reaches its own function, at its first call and after")
{
    StandInFolder program;
    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY);
    LazyDeviceLibrary device(program.path());
    for (int f = 0; f < QZTEST_FUNCTION_COUNT; ++f) {
        CAPTURE(f);
        for (int i = 0; i < 3; ++i) {
            const CallResult r = everyCall[f](device);
            REQUIRE_MESSAGE(r.called(), r.error());
        }
        const QzTestState &state = stateOf(copy);
        for (int other = 0; other < QZTEST_FUNCTION_COUNT; ++other) {
            CAPTURE(other);
            // For f = 2, the functions at 0, 1 and 2 have had their three calls each and those at
            // 3 to 5 none. The zeros catch a call that lands on a function whose turn has not
            // come.
            CHECK(state.calls[other] == (other <= f ? 3 : 0));
        }
    }
}

TEST_CASE("arguments, references and results pass through unchanged")
{
    const struct
    {
        std::int16_t devId;
        std::uint8_t result;
        std::int32_t wide; // for the 32-bit arguments
    } rows[] = {
        {-1, 0, -2},
        {std::numeric_limits<std::int16_t>::min(), 1, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<std::int16_t>::max(), 255, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto &row : rows) {
        CAPTURE(row.devId);
        CAPTURE(int(row.result));
        CAPTURE(row.wide);
        StandInFolder program;
        const fs::path copy = program.copy(QZTEST_FULL_LIBRARY);
        LazyDeviceLibrary device(program.path());
        REQUIRE(device.EX_StopComplete(0).called()); // loads it, so the state block can be scripted
        QzTestState &state = stateOf(copy);
        state.result = row.result;

        // EX_Connect: the id goes in and the library's id comes back out.
        state.connectId = row.devId;
        std::int16_t id = 1234;
        CallResult r = device.EX_Connect(id);
        REQUIRE(r.called());
        CHECK(r.value() == row.result);
        CHECK(state.devId == 1234);
        CHECK(id == row.devId);

        r = device.EX_SetDataLogOptions(row.devId, QZ_OPTION_MAX_LOG_SIZE, row.wide, row.wide / 2);
        REQUIRE(r.called());
        CHECK(r.value() == row.result);
        CHECK(state.devId == row.devId);
        CHECK(state.option == QZ_OPTION_MAX_LOG_SIZE);
        CHECK(state.maxSize == row.wide);
        CHECK(state.reserved == row.wide / 2);

        // EX_CheckScanStatus: the library sees the caller's values and the
        // caller gets the library's.
        state.outStatusA = ~row.wide;
        state.outStatusB = std::uint8_t(255 - row.result);
        state.outStatusFlags = QZ_STATUS_AUTO_END;
        // The same through the poll loop's call, once the function is bound.
        for (const bool poll : {false, true}) {
            CAPTURE(poll);
            std::int32_t a = row.wide;
            std::uint8_t b = row.result;
            std::int32_t flags = -7;
            r = poll ? device.pollScanStatus(row.devId, a, b, flags)
                     : device.EX_CheckScanStatus(row.devId, a, b, flags);
            REQUIRE(r.called());
            CHECK(r.value() == row.result);
            CHECK(state.devId == row.devId);
            CHECK(state.statusA == row.wide);
            CHECK(state.statusB == row.result);
            CHECK(state.statusFlags == -7);
            CHECK(a == ~row.wide);
            CHECK(b == std::uint8_t(255 - row.result));
            CHECK(flags == QZ_STATUS_AUTO_END);
        }

        for (CallResult (LazyDeviceLibrary::*call)(std::int16_t) :
             {&LazyDeviceLibrary::EX_Run, &LazyDeviceLibrary::EX_Stop, &LazyDeviceLibrary::EX_StopComplete}) {
            state.devId = 0;
            r = (device.*call)(row.devId);
            REQUIRE(r.called());
            CHECK(r.value() == row.result);
            CHECK(state.devId == row.devId);
        }
    }
}

TEST_CASE("a missing function fails by name, alone, at each of its calls")
{
    StandInFolder program;
    const fs::path copy = program.copy(QZTEST_NO_STOP_LIBRARY);
    LazyDeviceLibrary device(program.path());
    // Loads the library first, so the failures below concern the one function and not the file.
    REQUIRE(device.EX_Run(3).called());

    for (int attempt = 1; attempt <= 2; ++attempt) {
        CAPTURE(attempt);
        const CallResult r = device.EX_Stop(3);
        REQUIRE_FALSE(r.called());
        CHECK_MESSAGE(r.error().starts_with("function EX_Stop not found in " QZ_USB2K_FILE_NAME ": "), r.error());
    }
    // First use of this function, after EX_Stop has failed: the failure must not block later
    // lookups in the same library.
    REQUIRE(device.EX_StopComplete(3).called());
    REQUIRE(device.EX_Run(3).called());
    const QzTestState &state = stateOf(copy);
    // One call before the failed EX_Stop calls and one after, both counted in the same block, so
    // the library was not replaced in between.
    CHECK(state.calls[QZTEST_EX_Run] == 2);
    CHECK(state.calls[QZTEST_EX_StopComplete] == 1);
}

TEST_CASE("the simulated library's failure channel: its answer where exported, no channel where not")
{
    {
        StandInFolder program;
        REQUIRE(fs::exists(program.copy(QZTEST_FULL_LIBRARY)));
        LazyDeviceLibrary device(program.path());
        REQUIRE(device.EX_Run(1).called());
        CHECK_FALSE(device.dataLogFailed(1).has_value());
        CHECK_FALSE(device.dataLogFailed(1).has_value());
        CHECK(device.EX_Stop(1).called());
    }
    StandInFolder program;
    const fs::path copy = program.copy(QZTEST_CHANNEL_LIBRARY);
    LazyDeviceLibrary device(program.path());
    // Never the reason to load the library.
    CHECK_FALSE(device.dataLogFailed(1).has_value());
    REQUIRE(device.EX_Run(1).called());
    QzTestState &state = stateOf(copy);
    CHECK(state.dataLogFailedCalls == 0);
    int calls = 0;
    for (const std::uint8_t answer : {0, 1, 255}) {
        CAPTURE(int{answer});
        state.dataLogFailed = answer;
        CHECK(device.dataLogFailed(-7) == std::optional<bool>(answer != 0));
        CHECK(state.dataLogFailedCalls == ++calls);
        CHECK(state.devId == -7);
    }
}

TEST_CASE("the simulated library's reasons and data folder: its text where exported, none where not")
{
    // Each channel: the binding's call, the stand-in's text and count of
    // calls, and whether an empty text is one (a reason) or none (a folder).
    struct Channel
    {
        const char *name;
        std::optional<std::string> (LazyDeviceLibrary::*read)();
        char (QzTestState::*text)[600];
        int QzTestState::*calls;
        bool emptyIsText;
    };
    for (const Channel &c : {Channel{"reason", &LazyDeviceLibrary::lastFailure, &QzTestState::lastFailure,
                                     &QzTestState::lastFailureCalls, true},
                             Channel{"folder", &LazyDeviceLibrary::dataFolder, &QzTestState::dataFolder,
                                     &QzTestState::dataFolderCalls, false}}) {
        CAPTURE(c.name);
        {
            StandInFolder program;
            REQUIRE(fs::exists(program.copy(QZTEST_FULL_LIBRARY)));
            LazyDeviceLibrary device(program.path());
            REQUIRE(device.EX_Run(1).called());
            CHECK_FALSE((device.*c.read)().has_value());
        }
        StandInFolder program;
        const fs::path copy = program.copy(QZTEST_CHANNEL_LIBRARY);
        LazyDeviceLibrary device(program.path());
        // Never the reason to load the library.
        CHECK_FALSE((device.*c.read)().has_value());
        REQUIRE(device.EX_Run(1).called());
        QzTestState &state = stateOf(copy);
        // Empty, short, and longer than the first buffer (read again whole);
        // UTF-8 passes as it is.
        for (const std::string &text :
             {std::string(), std::string("/no device found: \xc3\xa9"), std::string(500, 'x')}) {
            CAPTURE(text.size());
            char *into = state.*c.text;
            REQUIRE(text.size() < sizeof(state.*c.text));
            text.copy(into, text.size());
            into[text.size()] = '\0';
            const int calls = state.*c.calls;
            const std::optional<std::string> expected =
                text.empty() && !c.emptyIsText ? std::nullopt : std::optional<std::string>(text);
            CHECK((device.*c.read)() == expected);
            CHECK(state.*c.calls == calls + (text.size() < 256 ? 1 : 2));
        }
    }
}

TEST_CASE("a library name that is not a plain file name is refused")
{
    StandInFolder program;
    // Each name below but the last three leads to a real copy of the library.
    const fs::path inSub = program.copy(QZTEST_FULL_LIBRARY, "sub");
    const fs::path beside = program.copy(QZTEST_FULL_LIBRARY);
    for (const std::string &name : {std::string("sub/" QZ_USB2K_FILE_NAME), std::string("sub/../" QZ_USB2K_FILE_NAME),
                                    inSub.string(), std::string(), std::string("."), std::string("..")}) {
        CAPTURE(name);
        // A new binding for each name, so that no refusal can be a leftover from the name before.
        LazyDeviceLibrary device(program.path(), name);
        const CallResult r = device.EX_Run(1);
        REQUIRE_FALSE(r.called());
        CHECK(r.error()
              == "device library name \"" + name
                     + "\" is not a plain file name: it must name a file alone, without a folder");
    }
    // If the refusals held, stateOf is the first to load these copies and finds zero counts. A
    // call that had got through to a copy still loaded would show as 1.
    CHECK(stateOf(inSub).calls[QZTEST_EX_Run] == 0);
    CHECK(stateOf(beside).calls[QZTEST_EX_Run] == 0);
}
