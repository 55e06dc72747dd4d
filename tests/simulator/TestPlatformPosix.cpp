// TestPlatform.h on Linux and other POSIX systems.
#include "TestPlatform.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace simtest {

bool SharedLibrary::load(const std::filesystem::path &path)
{
    m_path = path;
    // RTLD_NOW makes an unresolved function fail here and not at its first call.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
        m_error = ::dlerror();
    return m_handle != nullptr;
}

void *SharedLibrary::find(const char *name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

bool SharedLibrary::unload()
{
    if (m_handle == nullptr)
        return true;
    ::dlclose(m_handle);
    m_handle = nullptr;
    // RTLD_NOLOAD yields a handle only if the library is still resident, for example through
    // another reference. That handle counts as a reference itself and has to be closed too.
    void *again = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr)
        ::dlclose(again);
    return again == nullptr;
}

ProgramRun runProgram(const std::filesystem::path &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::filesystem::path &workDir)
{
    // Standard output and error go to files, so there is no pipe to drain.
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into words and env, so neither may change before execve. Both arrays end
    // with the null pointer it requires.
    std::vector<char *> argv;
    std::vector<char *> envp;
    argv.reserve(words.size() + 1);
    envp.reserve(env.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    for (const std::string &item : env)
        envp.push_back(const_cast<char *>(item.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    ProgramRun run;
    // Without both files nothing is forked; pid is -1, as after a failed fork, and exitCode keeps
    // its -1.
    const pid_t pid = out && err ? ::fork() : -1;
    if (pid == 0) {
        // The folder changes first, so a relative program path is looked up from workDir. If any
        // step fails the child leaves with 127, through _exit so that the parent's buffered output
        // and exit handlers are not run a second time.
        if (::chdir(workDir.c_str()) == 0 && ::dup2(::fileno(out), 1) >= 0 && ::dup2(::fileno(err), 2) >= 0)
            ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // After a timeout the child is already reaped, so the next waitpid returns -1 and ends the
    // loop. The status still tells of a signal, WIFEXITED is false and exitCode stays -1.
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pid > 0 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
        if (file == nullptr)
            continue;
        // The child wrote through the same open file description, so the shared offset stands at
        // the end of its output.
        std::rewind(file);
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            text->push_back(static_cast<char>(c));
        std::fclose(file);
    }
    return run;
}

void killThisProcess()
{
    ::kill(::getpid(), SIGKILL);
    ::pause(); // until the signal, which cannot be caught, has ended the process
    // pause returns if some other signal is handled first; abort keeps the promise not to return.
    std::abort();
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char **item = environ; *item != nullptr; ++item)
        env.emplace_back(*item);
    return env;
}

void setEnvironment(const char *name, const char *value)
{
    // The 1 replaces an existing value. An empty string leaves the variable set but empty; only
    // nullptr removes it.
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

bool makeLink(const std::filesystem::path &target, const std::filesystem::path &link, std::string &why)
{
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    why = error ? error.message() : std::string();
    return !error;
}

bool isLink(const std::filesystem::path &path)
{
    std::error_code unknown;
    // symlink_status does not follow the link, so a dangling one still counts; a missing name
    // gives false.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, unknown));
}

bool setUmask(unsigned mask)
{
    ::umask(static_cast<mode_t>(mask));
    return true;
}

bool limitFileSize(std::uint64_t bytes)
{
    // By default SIGXFSZ ends the process; ignored, the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // The soft limit cannot go above the hard one: with a hard limit of 1000, asking for 4096
    // returns false.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes))
        return false;
    // Only the soft limit moves, so a later call can raise it again.
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

namespace {
// Atomic, because a flush may come from a different thread than the one that sets the hook or
// reads the count.
std::atomic<void (*)()> g_flushHook{nullptr};
std::atomic<int> g_flushesFinished{0};

template <typename Fn>
Fn next(const char *name)
{
    // RTLD_NEXT searches after the object holding this code; finding our own definition again
    // would recurse without end.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

int watched(int (*real)(int), int fd)
{
    // The hook runs before the real flush, so a process killed in it has not made that flush. The
    // count rises afterwards, whether or not the flush succeeded.
    if (void (*hook)() = g_flushHook.load())
        hook();
    const int result = real(fd);
    ++g_flushesFinished;
    return result;
}
} // namespace

bool watchFlushes(void (*hook)())
{
    // nullptr turns the hook off. Counting does not depend on this call, and the count is not
    // reset, so compare it with an earlier reading.
    g_flushHook = hook;
    return true;
}

int flushesFinished() { return g_flushesFinished.load(); }

} // namespace simtest

// The C library's header names the parameter __fildes, a name reserved to it.
extern "C" int fdatasync(int fd) // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    // Looked up once, at the first call. The C linkage gives this function the very name that
    // callers in the library are bound to.
    static const auto real = simtest::next<int (*)(int)>("fdatasync");
    return simtest::watched(real, fd);
}

extern "C" int fsync(int fd) // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    static const auto real = simtest::next<int (*)(int)>("fsync");
    return simtest::watched(real, fd);
}
