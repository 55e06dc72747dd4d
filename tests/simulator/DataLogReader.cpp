/*
 * Reads a data log into memory and checks it from the top, stopping at the first thing out of
 * form. The bytes after the last line end are counted and cut off first, so the steps after that
 * can rely on each line having its end. The header is compared next, then each line's fields go
 * through parseFixed. What is wrong is told in problem while the rows before it are kept, so a
 * caller looks at problem before relying on rows.
 */
#include "DataLogReader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

// [-]digits '.' exactly `decimals` digits; '-' only when signedValue.
bool parseFixed(std::string_view field, int decimals, bool signedValue, double &value)
{
    const std::size_t digits = signedValue && !field.empty() && field[0] == '-' ? 1 : 0;
    const std::size_t point = field.find('.');
    const auto allDigits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The shape is checked before the conversion because from_chars would also take "1e5" or
    // "inf". A second point or a sign in the wrong place fails as a non-digit.
    if (point == std::string_view::npos || !allDigits(field.substr(digits, point - digits))
        || !allDigits(field.substr(point + 1)) || field.size() - point - 1 != static_cast<std::size_t>(decimals))
        return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

} // namespace

DataLog readDataLog(const std::filesystem::path &path, Ending ending)
{
    DataLog log;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        log.problem = "cannot open " + path.string();
        return log;
    }
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    log.size = static_cast<std::int64_t>(content.size());
    // Only whole lines are read: whatever follows the last line end is not.
    const std::size_t lastLineEnd = content.rfind('\n');
    // "ab\ncd" is cut to its first 3 bytes, which leaves 2 dropped.
    content.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    log.dropped = log.size - static_cast<std::int64_t>(content.size());
    if (content.empty()) {
        log.problem = path.string() + " has no header line";
        return log;
    }
    std::size_t lineStart = content.find('\n') + 1;
    if (std::string_view(content).substr(0, lineStart - 1) != ExpectedHeader) {
        log.problem = "header is \"" + content.substr(0, lineStart - 1) + "\"";
        return log;
    }
    for (std::size_t n = 2; lineStart < content.size(); ++n) {
        const std::size_t lineEnd = content.find('\n', lineStart);
        const std::string_view line = std::string_view(content).substr(lineStart, lineEnd - lineStart);
        std::array<double, 9> row{};
        std::size_t fieldStart = 0;
        bool ok = true;
        for (int c = 0; ok && c < 9; ++c) {
            // The ninth field runs to the line's end, so a tenth one leaves a comma inside it,
            // which parseFixed refuses. A missing comma ends the loop before the wrapped
            // fieldStart is used.
            const std::size_t comma = c < 8 ? line.find(',', fieldStart) : line.size();
            ok = comma != std::string_view::npos
                 && parseFixed(line.substr(fieldStart, comma - fieldStart), c == 0 ? 6 : 4, c > 0, row[c])
                 && (c == 0 || (row[c] >= -10.0 && row[c] <= 10.0));
            fieldStart = comma + 1;
        }
        if (!ok || (!log.rows.empty() && row[0] <= log.rows.back()[0])) {
            log.problem = "line " + std::to_string(n) + " is \"" + std::string(line) + "\"";
            return log;
        }
        log.rows.push_back(row);
        lineStart = lineEnd + 1;
    }
    if (ending == Ending::Whole && log.dropped > 0)
        log.problem = path.string() + " does not end with a complete line";
    return log;
}

std::vector<std::string> dataLogNames(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    std::error_code missing;
    // With the error code a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, missing))
        if (entry.path().extension() == ".csv")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
