// A fresh folder for one test case, removed afterwards, into which the tests
// copy the stand-in libraries built beside them. A copy is a new file to the
// loader, so it is loaded afresh, with a state block of its own.
#pragma once

#include "qz_usb2k_abi.h"

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class StandInFolder
{
public:
    StandInFolder()
    {
        std::random_device random;
        do
            m_path = std::filesystem::temp_directory_path() / ("korvex-device-" + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
    }
    ~StandInFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    StandInFolder(const StandInFolder &) = delete;
    StandInFolder &operator=(const StandInFolder &) = delete;
    StandInFolder(StandInFolder &&) = delete;
    StandInFolder &operator=(StandInFolder &&) = delete;

    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

    // The folder of that relative path in it, made if needed.
    [[nodiscard]] std::filesystem::path folder(const std::filesystem::path &name) const
    {
        std::filesystem::create_directories(m_path / name);
        return m_path / name;
    }

    // Copies the built library in as <folder>/<name>; returns the copy's path.
    [[nodiscard]] std::filesystem::path copy(const char *library, const std::filesystem::path &folder = {},
                                             const std::string &name = QZ_USB2K_FILE_NAME) const
    {
        std::filesystem::path target = this->folder(folder) / name;
        std::filesystem::copy_file(library, target);
        return target;
    }

private:
    std::filesystem::path m_path;
};
