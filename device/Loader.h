// The platform's dynamic loader, as the binding needs it: open the device
// library, look a function up, find the program's own folder. One file per
// platform implements it (PosixLoader.cpp, WindowsLoader.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace korvex::loader {

// An opened library, or why none could be opened.
struct Library
{
    void *handle = nullptr;
    std::string error; // empty when handle is set
};

// Finds fileName, a plain file name (one with a folder in it, or empty, "."
// or "..", is refused), in programDir first and then where the platform's
// search looks, never in the working directory (docs/library-search.md
// gives the order and the rules), and opens it with every symbol bound, so
// that a library needing a symbol nobody provides fails here and not at a
// later call. The error starts "device library <fileName> not found" and
// names the places looked in, or says "could not be loaded" and why, on one
// line. What is opened stays loaded for the rest of the process.
[[nodiscard]] Library open(const std::filesystem::path &programDir, const std::string &fileName);

// The address of the function called name in an opened library, or null
// with the reason in error.
[[nodiscard]] void *symbol(void *handle, const char *name, std::string &error);

// The folder of the running program, as an absolute path (taken from the
// system, not from argv or the working directory, and kept as the system
// names it even where that is not valid text); empty if unknown.
[[nodiscard]] std::filesystem::path programFolder();

} // namespace korvex::loader
