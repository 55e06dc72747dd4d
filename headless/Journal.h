// The journal of scans: a file of JSON Lines that is only ever appended to.
// Each line goes out in one write to a file opened for appending (O_APPEND;
// on Windows, FILE_APPEND_DATA), so that lines of several programs never
// mix and a crash leaves whole lines only; flush() puts what was written on
// the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvex::headless {

class Journal
{
public:
    // Opens path for appending, creating it (0644) when missing; why not in
    // failure.
    static std::unique_ptr<Journal> open(const std::filesystem::path &path, std::string &failure);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Appends line and a line end, in one write; why not, or none.
    [[nodiscard]] std::optional<std::string> append(std::string_view line);
    // fsync (FlushFileBuffers); why not, or none.
    [[nodiscard]] std::optional<std::string> flush();
    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

private:
    Journal(std::filesystem::path path, std::intptr_t handle) : m_path(std::move(path)), m_handle(handle) {}
    std::filesystem::path m_path;
    std::intptr_t m_handle; // a descriptor, or a HANDLE on Windows
};

// This computer's name, for the journal; "" when unknown.
[[nodiscard]] std::string hostName();

} // namespace korvex::headless
