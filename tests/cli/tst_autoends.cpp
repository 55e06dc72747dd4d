// The rule for scans that end by themselves ever sooner, on a table of
// scan lengths: which scan of a run, if any, makes it a failure. Through
// the program the same rule needs seconds of real scans per row (cases.sh
// has two such rows); here each row is its durations alone.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "LibraryEnd.h"

#include <doctest/doctest.h>

#include <chrono>
#include <string>
#include <vector>

using korvex::AutoEndWatch;
using std::chrono::milliseconds;

namespace {

constexpr int None = 0;

struct Row
{
    const char *name;
    std::vector<int> ms; // the scans' lengths, in order
    int failAt;          // the scan (from 1) that makes the failure; 0: none does
};

std::vector<int> repeat(std::vector<int> lengths, int times)
{
    std::vector<int> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), lengths.begin(), lengths.end());
    return all;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_CASE("which scan of a run makes scans that end ever sooner a failure")
{
    const std::vector<int> normal(5, 1000);
    const std::vector<Row> rows = {
        {"five normal scans, then three far shorter", normal + std::vector{50, 50, 50}, 8},
        {"the same, the short ones just under a tenth", normal + std::vector{99, 99, 99}, 8},
        {"a tenth exactly is not short", normal + std::vector{100, 100, 100, 100}, None},
        {"short ones never three in a row", normal + repeat({50, 50, 1000}, 5), None},
        {"a normal scan begins the count again", normal + std::vector{50, 50, 1000, 50, 50, 50}, 11},
        {"four scans make no reference yet", std::vector{1000, 1000, 1000, 1000, 50, 50, 50}, None},
        {"five scans shorter than a second together make none", std::vector(5, 150) + std::vector{5, 5, 5}, None},
        {"five scans of a second and more together make one", std::vector(5, 250) + std::vector{5, 5, 5}, 8},
        {"a slow start: the shortest normal scan is the reference",
         std::vector{4000, 4000, 4000, 1000, 1000} + std::vector(10, 250), None},
        {"a run of small data logs from the first scan on", std::vector(40, 3), None},
    };
    for (const Row &row : rows) {
        const std::string name = row.name;
        CAPTURE(name);
        AutoEndWatch watch;
        int failedAt = None;
        for (std::size_t i = 0; i < row.ms.size() && failedAt == None; ++i)
            if (watch.ended(milliseconds(row.ms[i])))
                failedAt = static_cast<int>(i + 1);
        CHECK(failedAt == row.failAt);
    }
}
