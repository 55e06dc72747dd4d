// The library search when LD_LIBRARY_PATH has an empty or relative entry,
// which glibc takes as relative to the working directory. The loader reads
// LD_LIBRARY_PATH at process start, so CTest runs this once per setting, in
// a working directory where a bare-name dlopen would find the planted library:
//
//   LD_LIBRARY_PATH         the setting under test
//   QZTEST_PROGRAM_DIR      an empty folder, standing for the program's folder
//   QZTEST_PLANTED_LIBRARY  the planted library, whose loading creates
//   QZTEST_MARKER           this file
//   QZTEST_EXPECT_FROM      the library that must be loaded; unset or empty
//                           when none must be found
#include "LazyDeviceLibrary.h"

#include <QTest>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using korvex::CallResult;
using korvex::LazyDeviceLibrary;
namespace fs = std::filesystem;

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

std::vector<std::string> absoluteEntries(const std::string &searchPath)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = searchPath.find_first_of(":;", start);
        const std::string entry = searchPath.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/')
            entries.push_back(entry);
        if (end == std::string::npos)
            return entries;
        start = end + 1;
    }
}

// The folders the system configures in /etc/ld.so.conf.d, when
// /etc/ld.so.conf takes them in the usual way.
std::vector<std::string> configuredFolders()
{
    std::vector<std::string> folders;
    std::ifstream conf("/etc/ld.so.conf");
    std::string line;
    bool includesConfD = false;
    while (std::getline(conf, line))
        includesConfD = includesConfD || line == "include /etc/ld.so.conf.d/*.conf";
    std::error_code ec;
    if (!includesConfD || !fs::is_directory("/etc/ld.so.conf.d", ec))
        return folders;
    for (const fs::directory_entry &file : fs::directory_iterator("/etc/ld.so.conf.d", ec)) {
        if (file.path().extension() != ".conf")
            continue;
        std::ifstream in(file.path());
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '/')
                folders.push_back(line);
        }
    }
    return folders;
}

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

} // namespace

class TestLibrarySearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyAbsoluteFoldersAreSearched();
    void plantedLibraryLeavesItsMarkerWhenLoaded();

private:
    fs::path m_programDir;
    fs::path m_planted;
    fs::path m_marker;
    std::string m_expectFrom;
};

void TestLibrarySearch::initTestCase()
{
    m_programDir = env("QZTEST_PROGRAM_DIR");
    m_planted = env("QZTEST_PLANTED_LIBRARY");
    m_marker = env("QZTEST_MARKER");
    m_expectFrom = env("QZTEST_EXPECT_FROM");
    QVERIFY2(m_programDir.is_absolute() && m_planted.is_absolute() && m_marker.is_absolute(),
             "run through CTest, which sets the QZTEST_ variables");
    QVERIFY(fs::is_empty(m_programDir));
    QVERIFY(fs::exists(m_planted));
    fs::remove(m_marker);
}

void TestLibrarySearch::onlyAbsoluteFoldersAreSearched()
{
    LazyDeviceLibrary device(m_programDir);
    std::int16_t id = 0;
    const CallResult r = device.EX_Connect(id);

    QVERIFY2(!fs::exists(m_marker), "the planted library was loaded");
    if (!m_expectFrom.empty()) {
        QVERIFY2(r.called(), r.error().c_str());
        QVERIFY2(fs::equivalent(device.loadedFrom(), m_expectFrom), device.loadedFrom().c_str());
        return;
    }

    QVERIFY(!r.called());
    const std::string &error = r.error();
    QVERIFY2(error.rfind("device library " QZ_USB2K_FILE_NAME " not found: ", 0) == 0, error.c_str());
    QVERIFY2(!contains(error, m_planted.parent_path().string()), error.c_str());

    // Where it looked: the program's folder, LD_LIBRARY_PATH's absolute
    // entries, the loader's system folders (libc's among them) and those of
    // ld.so.conf.
    std::vector<std::string> expected = absoluteEntries(env("LD_LIBRARY_PATH"));
    QVERIFY(!expected.empty());
    expected.push_back(m_programDir.string());
    Dl_info libc{};
    QVERIFY(dladdr(reinterpret_cast<void *>(&std::fopen), &libc) != 0);
    expected.push_back(fs::path(libc.dli_fname).parent_path().string());
    for (const std::string &folder : configuredFolders())
        expected.push_back(folder);
    for (const std::string &folder : expected)
        QVERIFY2(contains(error, folder), qPrintable(QString::fromStdString(folder + " not listed in: " + error)));
}

void TestLibrarySearch::plantedLibraryLeavesItsMarkerWhenLoaded()
{
    // Shows the marker above could have appeared.
    QVERIFY(!fs::exists(m_marker));
    void *planted = dlopen(m_planted.c_str(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(planted != nullptr, dlerror());
    QVERIFY(fs::exists(m_marker));
    fs::remove(m_marker);
}

QTEST_APPLESS_MAIN(TestLibrarySearch)
#include "tst_librarysearch.moc"
