// The journal of scans (headless/Journal.h) on real files: whole lines from
// two writers at once, appends after a reopen, and the failures' texts.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "Journal.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

using korvex::headless::Journal;
namespace fs = std::filesystem;

namespace {

struct Folder
{
    fs::path path = fs::temp_directory_path() / ("korvex-journal-" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

std::string contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool underWine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::unique_ptr<Journal> opened(const fs::path &path)
{
    std::string failure;
    auto journal = Journal::open(path, failure);
    REQUIRE_MESSAGE(journal, failure);
    return journal;
}

} // namespace

TEST_CASE("lines of two writers on one file at once stay whole")
{
    const Folder folder;
    const fs::path file = folder.path / "scans.jsonl";
    constexpr int count = 5000;
    // Long lines, so that a line written in parts would show. The threads
    // only keep their failures; they are checked here.
    const auto line = [](char letter, int at) { return std::to_string(at) + ":" + std::string(500, letter); };
    const auto writer = [&](char letter, std::string &failure) {
        auto journal = Journal::open(file, failure);
        for (int at = 0; journal && at < count && failure.empty(); ++at)
            failure = journal->append(line(letter, at)).value_or("");
        if (journal && failure.empty())
            failure = journal->flush().value_or("");
    };
    std::string failures[2];
    if (!underWine()) {
        std::thread one(writer, 'a', std::ref(failures[0]));
        std::thread other(writer, 'b', std::ref(failures[1]));
        one.join();
        other.join();
    } else {
        // Wine (8.0) appends at the end it has just looked up: two handles
        // that append at once overwrite each other's lines, which Windows
        // does not. There the two take turns, each still at the file's end.
        const auto one = opened(file);
        const auto other = opened(file);
        for (int at = 0; at < count && failures[0].empty(); ++at)
            failures[0] = one->append(line('a', at)).value_or(other->append(line('b', at)).value_or(""));
    }
    CHECK(failures[0] == "");
    CHECK(failures[1] == "");

    std::istringstream lines(contents(file));
    std::map<char, int> next{{'a', 0}, {'b', 0}};
    for (std::string text; std::getline(lines, text);) {
        const auto colon = text.find(':');
        REQUIRE(colon != std::string::npos);
        const char letter = text[colon + 1];
        REQUIRE(next.count(letter) == 1);
        CHECK(text == line(letter, next[letter]++));
    }
    CHECK(next['a'] == count);
    CHECK(next['b'] == count);
}

TEST_CASE("a journal opened again appends to what is there")
{
    const Folder folder;
    const fs::path file = folder.path / u8"scans é.jsonl";
    {
        std::ofstream(file, std::ios::binary) << "{\"before\":1}\n";
    }
    CHECK_FALSE(opened(file)->append("{\"scan\":1}"));
    const auto journal = opened(file);
    CHECK_FALSE(journal->append("{\"scan\":2}"));
    CHECK_FALSE(journal->flush());
    CHECK(journal->path() == file);
    CHECK(contents(file) == "{\"before\":1}\n{\"scan\":1}\n{\"scan\":2}\n");
}

TEST_CASE("a journal that cannot be opened or written says why, with its path")
{
    const Folder folder;
    std::string failure;
    CHECK_FALSE(Journal::open(folder.path, failure));
    const std::u8string path = folder.path.u8string();
    CHECK(failure.find(std::string(path.begin(), path.end())) != std::string::npos);
    CHECK(failure.size() > path.size() + 10);

    CHECK_FALSE(Journal::open(folder.path / "missing" / "scans.jsonl", failure));
    CHECK(failure.find("missing") != std::string::npos);
#ifndef _WIN32
    const auto full = opened("/dev/full");
    const auto written = full->append("{}");
    REQUIRE(written);
    CHECK(written->find("/dev/full") != std::string::npos);
    CHECK(written->find("space") != std::string::npos);
#endif
}

TEST_CASE("the host's name is known")
{
    const std::string name = korvex::headless::hostName();
    CHECK_FALSE(name.empty());
    CHECK(name.find('\0') == std::string::npos);
}
