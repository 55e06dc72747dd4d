// Shared by the simulator's tests and their probe: the built simulated
// library, loaded as the real shared library it is and called through the
// addresses of its six functions, exactly as the panel meets it, and of its
// own QZSIM_DataLogFailed, QZSIM_LastFailure and QZSIM_DataFolder; and a few
// file helpers. Standard C++ over TestPlatform.h.
#pragma once

#include "TestPlatform.h"
#include "qz_usb2k_abi.h"
#include "qzsim_abi.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

class SimulatorLibrary
{
public:
    // Loads the library, which reads its settings now, and finds the nine
    // functions; on failure error() says why.
    bool load()
    {
        if (!m_library.load(KORVEX_SIMULATOR_LIBRARY)) {
            m_error = m_library.error();
            return false;
        }
#define SIMTEST_FIND(name, params) find(name, #name);
        QZ_USB2K_FUNCTIONS(SIMTEST_FIND)
#undef SIMTEST_FIND
        find(QZSIM_DataLogFailed, "QZSIM_DataLogFailed");
        find(QZSIM_LastFailure, "QZSIM_LastFailure");
        find(QZSIM_DataFolder, "QZSIM_DataFolder");
        return m_error.empty();
    }
    // dlclose; true when the library is really gone from the process.
    bool unload() { return m_library.unload(); }
    [[nodiscard]] const std::string &error() const { return m_error; }

#define SIMTEST_POINTER(name, params) name##_fn name = nullptr;
    QZ_USB2K_FUNCTIONS(SIMTEST_POINTER)
#undef SIMTEST_POINTER
    QZSIM_DataLogFailed_fn QZSIM_DataLogFailed = nullptr;
    QZSIM_LastFailure_fn QZSIM_LastFailure = nullptr;
    QZSIM_DataFolder_fn QZSIM_DataFolder = nullptr;

    // QZSIM_LastFailure's and QZSIM_DataFolder's text, read with room for all of it.
    [[nodiscard]] std::string lastFailure() const { return textOf(QZSIM_LastFailure); }
    [[nodiscard]] std::string dataFolder() const { return textOf(QZSIM_DataFolder); }

private:
    static std::string textOf(QZSIM_LastFailure_fn fn)
    {
        std::string text(fn(nullptr, 0) + 1, '\0');
        text.resize(fn(text.data(), static_cast<std::uint32_t>(text.size())));
        return text;
    }
    template <typename Fn>
    void find(Fn &slot, const char *name)
    {
        slot = reinterpret_cast<Fn>(m_library.find(name));
        if (slot == nullptr)
            m_error += std::string("no ") + name + " in the library; ";
    }

    SharedLibrary m_library;
    std::string m_error;
};

// A new folder in the system's temporary folder, removed with all it holds
// when the object goes.
class TempDir
{
public:
    TempDir()
    {
        std::random_device random;
        do
            m_path = std::filesystem::temp_directory_path() / ("qzsim-test-" + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path &relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

// A path as UTF-8 text, and back, alike on every system: path.string()
// and path(std::string) take the ANSI code page on Windows.
inline std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}
inline std::filesystem::path fromUtf8(const std::string &text) { return std::u8string(text.begin(), text.end()); }

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The file name the simulator gives the data log of a scan started at
// `when`: scan-YYYYMMDDTHHMMSS.mmmZ.csv, its UTC time to the millisecond.
inline std::string dataLogName(std::chrono::system_clock::time_point when)
{
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    char base[32];
    std::strftime(base, sizeof base, "scan-%Y%m%dT%H%M%S", std::gmtime(&seconds));
    char name[48];
    std::snprintf(name, sizeof name, "%s.%03dZ.csv", base, static_cast<int>(ms % 1000));
    return name;
}

// Lines of `text` (the last newline ends a line; it starts none).
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

} // namespace simtest
