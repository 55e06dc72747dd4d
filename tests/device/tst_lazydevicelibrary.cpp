// LazyDeviceLibrary against the stand-in libraries built next to this test.
// Each case copies the library it needs into a fresh folder: a copy is a new
// file to the loader, so it is loaded afresh with its own state block.
//
// Run by CTest with LD_LIBRARY_PATH holding the folder of QZTEST_LDPATH_LIBRARY,
// a complete library reachable only through the standard search.
#include "LazyDeviceLibrary.h"
#include "qztest_library.h"

#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

using korvex::CallResult;
using korvex::LazyDeviceLibrary;
namespace fs = std::filesystem;

namespace {

// A fresh folder standing for the program's folder.
struct Folder
{
    QTemporaryDir dir;
    fs::path path() const { return {dir.path().toStdString()}; }

    // Copies a built library in as name; returns the copy's path.
    fs::path copy(const char *library, const std::string &name = QZ_USB2K_FILE_NAME) const
    {
        fs::path target = path() / name;
        fs::copy_file(library, target);
        return target;
    }
};

bool isLoaded(const fs::path &library)
{
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// The state block of the already loaded test library at path.
QzTestState *stateOf(const fs::path &library)
{
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    auto hook = reinterpret_cast<qztest_state_fn>(dlsym(handle, "qztest_state"));
    dlclose(handle); // the library stays loaded: the binding holds it
    return hook != nullptr ? hook() : nullptr;
}

// What the loader says when asked for what is not there.
std::string loaderReasonForOpen(const std::string &name)
{
    dlerror();
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        dlclose(handle);
        return {};
    }
    return dlerror();
}

std::string loaderReasonForSymbol(const fs::path &library, const char *name)
{
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return {};
    dlerror();
    void *address = dlsym(handle, name);
    const char *reason = dlerror();
    std::string text = address == nullptr && reason != nullptr ? reason : "";
    dlclose(handle);
    return text;
}

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// QCOMPARE of std::string and paths, printing both sides when they differ.
#define COMPARE_TEXT(actual, expected) QCOMPARE(QString::fromStdString(actual), QString::fromStdString(expected))

// Fails the test with the call's error if the call could not be made.
#define VERIFY_CALLED(result)                                                                                          \
    do {                                                                                                               \
        const CallResult &r_ = (result);                                                                               \
        QVERIFY2(r_.called(), r_.error().c_str());                                                                     \
    } while (false)

} // namespace

class TestLazyDeviceLibrary : public QObject
{
    Q_OBJECT

private slots:
    void nothingIsLoadedUntilTheFirstCall();
    void eachFunctionIsLookedUpOnceAtItsFirstCall();
    void argumentsAndResultsPassThrough_data();
    void argumentsAndResultsPassThrough();
    void missingLibraryFailsUntilItAppears();
    void missingFunctionFailsAloneWithTheLoadersReason();
    void programFolderComesBeforeTheStandardSearch();
    void nameWithAFolderIsRefused_data();
    void nameWithAFolderIsRefused();
};

void TestLazyDeviceLibrary::nothingIsLoadedUntilTheFirstCall()
{
    Folder program;
    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY);

    LazyDeviceLibrary device(program.path());
    QVERIFY(!isLoaded(copy));
    QCOMPARE(device.lookupCount(), 0);
    QVERIFY(device.loadedFrom().empty());

    VERIFY_CALLED(device.EX_Run(1));
    QVERIFY(isLoaded(copy));
    COMPARE_TEXT(device.loadedFrom().string(), copy.string());
    QCOMPARE(device.lookupCount(), 1);
}

void TestLazyDeviceLibrary::eachFunctionIsLookedUpOnceAtItsFirstCall()
{
    Folder program;
    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY);
    LazyDeviceLibrary device(program.path());

    std::int32_t a = 0;
    std::uint8_t b = 0;
    std::int32_t flags = 0;
    constexpr int polls = 100000;
    for (int i = 0; i < polls; ++i) {
        const CallResult result = device.EX_CheckScanStatus(1, a, b, flags);
        if (!result.called())
            QFAIL(result.error().c_str());
    }
    QCOMPARE(device.lookupCount(), 1);

    QzTestState *state = stateOf(copy);
    QVERIFY(state != nullptr);
    QCOMPARE(state->calls[QZTEST_EX_CheckScanStatus], polls);

    // The library stays the one loaded at the first call, file or no file.
    fs::remove(copy);

    // Each call reaches its own function, and only its first call looks it up.
    std::int16_t id = 0;
    const struct
    {
        QzTestFunction function;
        CallResult (*call)(LazyDeviceLibrary &, std::int16_t &);
    } others[] = {
        {QZTEST_EX_Connect, [](LazyDeviceLibrary &d, std::int16_t &i) { return d.EX_Connect(i); }},
        {QZTEST_EX_SetDataLogOptions,
         [](LazyDeviceLibrary &d, std::int16_t &i) { return d.EX_SetDataLogOptions(i, 9, 100, 0); }},
        {QZTEST_EX_Run, [](LazyDeviceLibrary &d, std::int16_t &i) { return d.EX_Run(i); }},
        {QZTEST_EX_Stop, [](LazyDeviceLibrary &d, std::int16_t &i) { return d.EX_Stop(i); }},
        {QZTEST_EX_StopComplete, [](LazyDeviceLibrary &d, std::int16_t &i) { return d.EX_StopComplete(i); }},
    };
    int lookups = 1;
    for (const auto &other : others) {
        const QzTestState before = *state;
        for (int i = 0; i < 3; ++i)
            VERIFY_CALLED(other.call(device, id));
        ++lookups;
        QCOMPARE(device.lookupCount(), lookups);
        for (int f = 0; f < QZTEST_FUNCTION_COUNT; ++f)
            QCOMPARE(state->calls[f], before.calls[f] + (f == other.function ? 3 : 0));
    }
    QCOMPARE(device.lookupCount(), QZTEST_FUNCTION_COUNT);
}

void TestLazyDeviceLibrary::argumentsAndResultsPassThrough_data()
{
    QTest::addColumn<std::int16_t>("devId");
    QTest::addColumn<std::uint8_t>("result");
    QTest::addColumn<std::int32_t>("wide"); // for the 32-bit arguments

    QTest::newRow("result 0, id -1") << std::int16_t(-1) << std::uint8_t(0) << std::int32_t(-2);
    QTest::newRow("result 1, lowest id") << std::numeric_limits<std::int16_t>::min() << std::uint8_t(1)
                                         << std::numeric_limits<std::int32_t>::min();
    QTest::newRow("result 255, highest id")
        << std::numeric_limits<std::int16_t>::max() << std::uint8_t(255) << std::numeric_limits<std::int32_t>::max();
}

void TestLazyDeviceLibrary::argumentsAndResultsPassThrough()
{
    QFETCH(std::int16_t, devId);
    QFETCH(std::uint8_t, result);
    QFETCH(std::int32_t, wide);

    Folder program;
    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY);
    LazyDeviceLibrary device(program.path());
    VERIFY_CALLED(device.EX_StopComplete(0)); // loads it, so the state block can be scripted
    QzTestState *state = stateOf(copy);
    QVERIFY(state != nullptr);
    state->result = result;

    // EX_Connect: the id goes in and the library's id comes back out.
    state->connectId = devId;
    std::int16_t id = 1234;
    CallResult r = device.EX_Connect(id);
    QVERIFY(r.called());
    QCOMPARE(r.value(), result);
    QCOMPARE(state->devId, std::int16_t(1234));
    QCOMPARE(id, devId);

    r = device.EX_SetDataLogOptions(devId, QZ_OPTION_MAX_LOG_SIZE, wide, wide / 2);
    QVERIFY(r.called());
    QCOMPARE(r.value(), result);
    QCOMPARE(state->devId, devId);
    QCOMPARE(state->option, QZ_OPTION_MAX_LOG_SIZE);
    QCOMPARE(state->maxSize, wide);
    QCOMPARE(state->reserved, wide / 2);

    // EX_CheckScanStatus: the library sees the caller's values and the caller
    // gets the library's.
    state->outStatusA = ~wide;
    state->outStatusB = std::uint8_t(255 - result);
    state->outStatusFlags = QZ_STATUS_AUTO_END;
    std::int32_t a = wide;
    std::uint8_t b = result;
    std::int32_t flags = -7;
    r = device.EX_CheckScanStatus(devId, a, b, flags);
    QVERIFY(r.called());
    QCOMPARE(r.value(), result);
    QCOMPARE(state->devId, devId);
    QCOMPARE(state->statusA, wide);
    QCOMPARE(state->statusB, result);
    QCOMPARE(state->statusFlags, -7);
    QCOMPARE(a, ~wide);
    QCOMPARE(b, std::uint8_t(255 - result));
    QCOMPARE(flags, QZ_STATUS_AUTO_END);

    for (CallResult (LazyDeviceLibrary::*call)(std::int16_t) :
         {&LazyDeviceLibrary::EX_Run, &LazyDeviceLibrary::EX_Stop, &LazyDeviceLibrary::EX_StopComplete}) {
        state->devId = 0;
        r = (device.*call)(devId);
        QVERIFY(r.called());
        QCOMPARE(r.value(), result);
        QCOMPARE(state->devId, devId);
    }
}

void TestLazyDeviceLibrary::missingLibraryFailsUntilItAppears()
{
    // A name of its own: the usual one is reachable through LD_LIBRARY_PATH here.
    const std::string name = "libQZ_USB2k_absent.so";
    const std::string loaderReason = loaderReasonForOpen(name);
    QVERIFY(!loaderReason.empty());

    Folder program;
    LazyDeviceLibrary device(program.path(), name);
    std::int16_t id = 5;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const CallResult r = device.EX_Connect(id);
        QVERIFY(!r.called());
        const std::string &error = r.error();
        QVERIFY2(error.rfind("device library " + name + " not found: " + loaderReason, 0) == 0, error.c_str());
        // Where it looked: the program's folder and the standard search.
        QVERIFY2(contains(error, program.path().string()), error.c_str());
        QVERIFY2(contains(error, fs::path(QZTEST_LDPATH_LIBRARY).parent_path().string()), error.c_str());
    }
    QCOMPARE(id, std::int16_t(5));
    QCOMPARE(device.lookupCount(), 0);
    QVERIFY(device.loadedFrom().empty());

    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY, name);
    VERIFY_CALLED(device.EX_Connect(id));
    COMPARE_TEXT(device.loadedFrom().string(), copy.string());
    QCOMPARE(stateOf(copy)->calls[QZTEST_EX_Connect], 1);
}

void TestLazyDeviceLibrary::missingFunctionFailsAloneWithTheLoadersReason()
{
    Folder program;
    const fs::path copy = program.copy(QZTEST_NO_STOP_LIBRARY);
    LazyDeviceLibrary device(program.path());

    VERIFY_CALLED(device.EX_Run(3));
    const std::string loaderReason = loaderReasonForSymbol(copy, "EX_Stop");
    QVERIFY(!loaderReason.empty());

    // Not found, and looked up again at the next call.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const CallResult r = device.EX_Stop(3);
        QVERIFY(!r.called());
        COMPARE_TEXT(r.error(), "function EX_Stop not found in " + copy.string() + ": " + loaderReason);
        QCOMPARE(device.lookupCount(), 1 + attempt);
    }

    VERIFY_CALLED(device.EX_StopComplete(3));
    VERIFY_CALLED(device.EX_Run(3));
    QCOMPARE(device.lookupCount(), 4);
    QCOMPARE(stateOf(copy)->calls[QZTEST_EX_Run], 2);
    QCOMPARE(stateOf(copy)->calls[QZTEST_EX_StopComplete], 1);
}

void TestLazyDeviceLibrary::programFolderComesBeforeTheStandardSearch()
{
    const fs::path standard = QZTEST_LDPATH_LIBRARY;
    const char *path = std::getenv("LD_LIBRARY_PATH");
    QVERIFY2(path != nullptr && contains(path, standard.parent_path().string()),
             "run through CTest, which puts the library's folder in LD_LIBRARY_PATH");

    Folder withLibrary;
    const fs::path own = withLibrary.copy(QZTEST_FULL_LIBRARY);
    LazyDeviceLibrary preferred(withLibrary.path());
    VERIFY_CALLED(preferred.EX_Run(1));
    COMPARE_TEXT(preferred.loadedFrom().string(), own.string());
    QCOMPARE(stateOf(own)->calls[QZTEST_EX_Run], 1);
    QVERIFY(!isLoaded(standard));

    Folder empty;
    LazyDeviceLibrary searched(empty.path());
    VERIFY_CALLED(searched.EX_Run(1));
    QVERIFY2(fs::equivalent(searched.loadedFrom(), standard), searched.loadedFrom().c_str());
    QVERIFY(searched.loadedFrom().is_absolute());
    QCOMPARE(stateOf(standard)->calls[QZTEST_EX_Run], 1);
    QCOMPARE(stateOf(own)->calls[QZTEST_EX_Run], 1);
}

void TestLazyDeviceLibrary::nameWithAFolderIsRefused_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QString>("folder");

    // Each name leads to a real copy of the library, which must stay unloaded.
    QTest::newRow("relative folder") << false << "sub";
    QTest::newRow("parent folder") << false << "sub/..";
    QTest::newRow("absolute path") << true << "sub";
}

void TestLazyDeviceLibrary::nameWithAFolderIsRefused()
{
    QFETCH(bool, absolute);
    QFETCH(QString, folder);

    Folder program;
    fs::create_directory(program.path() / "sub");
    const fs::path copy = program.copy(QZTEST_FULL_LIBRARY, "sub/" QZ_USB2K_FILE_NAME);
    program.copy(QZTEST_FULL_LIBRARY);
    const std::string name = absolute ? copy.string() : folder.toStdString() + "/" + QZ_USB2K_FILE_NAME;

    LazyDeviceLibrary device(program.path(), name);
    const CallResult r = device.EX_Run(1);
    QVERIFY(!r.called());
    COMPARE_TEXT(r.error(), "device library name \"" + name
                                + "\" is not a plain file name: it must name a file alone, without a folder");
    QVERIFY(!isLoaded(copy));
    QVERIFY(!isLoaded(program.path() / QZ_USB2K_FILE_NAME));
    QCOMPARE(device.lookupCount(), 0);
}

QTEST_APPLESS_MAIN(TestLazyDeviceLibrary)
#include "tst_lazydevicelibrary.moc"
