// A command after a scan on POSIX: /bin/sh -c COMMAND by posix_spawn.
#include "AfterScanRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ; // NOLINT(readability-redundant-declaration): unistd.h declares it only with _GNU_SOURCE

namespace korvex::headless {

namespace {

// The program's environment without the job's names, then the job's
// variables.
std::vector<std::string> environmentOf(const AfterScan::Job &job)
{
    std::vector<std::string> entries;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &[jobName, value] : job.environment)
            replaced = replaced || name == jobName;
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto &[name, value] : job.environment)
        entries.push_back(name + "=" + value);
    return entries;
}

// The child's signals as a fresh program's: none blocked (the caller's
// threads may block some for a thread of signals), and those the program
// ignores or handles back to their defaults.
struct SpawnAttributes
{
    posix_spawnattr_t value{};
    SpawnAttributes()
    {
        posix_spawnattr_init(&value);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&value, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&value, &defaults);
        posix_spawnattr_setflags(&value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
};

// Standard input from the null device, standard output to our standard
// error.
struct SpawnFiles
{
    posix_spawn_file_actions_t value{};
    SpawnFiles()
    {
        posix_spawn_file_actions_init(&value);
        posix_spawn_file_actions_addopen(&value, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&value, 2, 1);
    }
    ~SpawnFiles() { posix_spawn_file_actions_destroy(&value); }
    SpawnFiles(const SpawnFiles &) = delete;
    SpawnFiles &operator=(const SpawnFiles &) = delete;
};

} // namespace

AfterScan::Outcome runCommand(const std::string &command, const AfterScan::Job &job)
{
    AfterScan::Outcome outcome;
    std::vector<std::string> entries = environmentOf(job);
    std::vector<char *> environment;
    environment.reserve(entries.size() + 1);
    for (std::string &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    // posix_spawn takes char *const[]; these copies are what it may not
    // change.
    std::string shell = "sh";
    std::string option = "-c";
    std::string text = command; // NOLINT(performance-unnecessary-copy-initialization)
    char *arguments[] = {shell.data(), option.data(), text.data(), nullptr};

    const SpawnAttributes attributes;
    const SpawnFiles files;
    pid_t child = -1;
    const int error = posix_spawn(&child, "/bin/sh", &files.value, &attributes.value, arguments, environment.data());
    if (error != 0) {
        outcome.failure = std::string("cannot run /bin/sh: ") + std::strerror(error);
        return outcome;
    }
    int status = 0;
    pid_t waited = -1;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        outcome.failure = std::string("cannot wait for /bin/sh: ") + std::strerror(errno);
    else if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

} // namespace korvex::headless
