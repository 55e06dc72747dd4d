// The journal of scans (headless/Journal.h) on real files: whole lines from
// two writers at once, appends after a reopen, and the failures' texts.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "Journal.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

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
    constexpr int lines = 5000;
    // Long lines, so that a line written in parts would show.
    const auto writer = [&](char letter) {
        const auto journal = opened(file);
        for (int at = 0; at < lines; ++at)
            CHECK_FALSE(journal->append(std::to_string(at) + ":" + std::string(500, letter)));
        CHECK_FALSE(journal->flush());
    };
    std::thread one(writer, 'a'), other(writer, 'b');
    one.join();
    other.join();

    std::istringstream text(contents(file));
    std::map<char, int> next{{'a', 0}, {'b', 0}};
    for (std::string line; std::getline(text, line);) {
        const auto colon = line.find(':');
        REQUIRE(colon != std::string::npos);
        const char letter = line[colon + 1];
        REQUIRE(next.count(letter) == 1);
        CHECK(line == std::to_string(next[letter]++) + ":" + std::string(500, letter));
    }
    CHECK(next['a'] == lines);
    CHECK(next['b'] == lines);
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
