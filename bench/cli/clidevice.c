/* The device library of korvex-scan's benchmark: the six functions,
 * answering at once, scripted through the environment and reporting what
 * they measured to a file, so that the real program, unchanged, runs on it
 * beside itself under the device library's name, as the limit does.
 *
 * Read at EX_Connect:
 *
 *   KXBENCH_OUT        the file to which each scan appends one line at its
 *                      EX_StopComplete
 *   KXBENCH_END_POLL   the status call of a scan from which on the
 *                      automatic end (bit 8) is reported; or
 *   KXBENCH_END_US     the time after EX_Run from which on it is reported,
 *                      in microseconds, the scan with index k (from 0)
 *                      later by the fraction k * 0.618034 (mod 1) of
 *   KXBENCH_SPREAD_US  (default 0), so that the ends fall at every phase of
 *                      the caller's poll interval
 *   KXBENCH_STOP_AT    a file to which each scan appends, at its
 *                      EX_StopComplete, the start of its EX_Stop on the
 *                      clock of the rate's times (QueryPerformanceCounter
 *                      on Windows, CLOCK_MONOTONIC elsewhere), in ns: for a
 *                      caller that times a stop from outside (optional)
 *   KXBENCH_FORWARD    a device library (the simulated one) to which every
 *                      call goes first; its results and status are handed
 *                      back, with bit 8 added as scripted
 *
 * With KXBENCH_END_POLL the status call reads the clock at two calls of a
 * scan only (call 100 and the first that reports the end), so that what is
 * timed is the caller's pass and the least a status call can cost; with
 * KXBENCH_END_US it reads it at every call.
 *
 * Under Wine, where GetProcessTimes counts in 10 ms ticks, the CPU times
 * are read from Linux's /proc instead, as Wine shows it on its drive Z:
 *
 *   KXBENCH_MARK          a value unique to this run, by which the library
 *                         finds its process among Linux's
 *   KXBENCH_SERVER_TASKS  the Wine server's task folder (Z:/proc/<pid>/task),
 *                         whose work for the process (its waits, for one)
 *                         is counted apart
 *
 * The line: "polls rate latency_ns cpu_ns wall_ns server_ns":
 *   polls    the status calls of the scan
 *   rate     status calls a second, from the start of call 100 to the first
 *            call that reports the end (by KXBENCH_END_POLL; else 0)
 *   latency  from the moment the end arose (the return of that call; the
 *            due time by KXBENCH_END_US) to the start of EX_Stop
 *   cpu      the process's CPU time, all threads, user and system, and
 *   wall     the time gone, both from the return of EX_Run to the start of
 *            EX_Stop
 *   server   the Wine server's CPU time over the same span (0 elsewhere)
 *
 * The caller is one thread at a time, as the binding's is.
 */
#define QZ_BUILDING_LIBRARY
#include "qz_usb2k_abi.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

static void fail(const char *what, const char *name)
{
    fprintf(stderr, "bench device library: %s %s\n", what, name != NULL ? name : "");
    exit(EXIT_FAILURE);
}

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>

static int64_t nowNs(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return (int64_t)((double)count.QuadPart * 1e9 / (double)frequency.QuadPart);
}

/* The time on a CPU of the tasks (threads) listed in a folder of Linux's
 * /proc as Wine shows it (Z:/proc/<pid>/task), in nanoseconds: the first
 * field of each task's schedstat. */
static int64_t tasksCpuNs(const char *folder)
{
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s/*", folder);
    WIN32_FIND_DATAA task;
    HANDLE found = FindFirstFileA(pattern, &task);
    if (found == INVALID_HANDLE_VALUE)
        return 0;
    int64_t total = 0;
    do {
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s/%s/schedstat", folder, task.cFileName);
        FILE *file = task.cFileName[0] != '.' ? fopen(path, "r") : NULL;
        long long ns = 0;
        if (file != NULL && fscanf(file, "%lld", &ns) == 1)
            total += ns;
        if (file != NULL)
            fclose(file);
    } while (FindNextFileA(found, &task));
    FindClose(found);
    return total;
}

/* Under Wine, this process's Linux processes: those whose environment holds
 * KXBENCH_MARK with its value (Wine's start may run the program in a second
 * process of its own, and /proc/self is the Wine server's, which opens the
 * files). Found once, at EX_Connect. */
enum { MaxOwn = 4 };
static char ownTasks[MaxOwn][40];
static int owns;

static void findOwnProcesses(void)
{
    const char *mark = getenv("KXBENCH_MARK");
    if (mark == NULL || *mark == '\0' || owns > 0)
        return;
    char wanted[128];
    const int wantedSize = snprintf(wanted, sizeof wanted, "KXBENCH_MARK=%s", mark) + 1; /* with its NUL */
    WIN32_FIND_DATAA entry;
    HANDLE found = FindFirstFileA("Z:/proc/*", &entry);
    if (found == INVALID_HANDLE_VALUE)
        fail("cannot list", "Z:/proc");
    static char environment[1 << 16];
    do {
        if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9' || owns == MaxOwn)
            continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "Z:/proc/%s/environ", entry.cFileName);
        FILE *file = fopen(path, "rb");
        if (file == NULL)
            continue;
        const size_t size = fread(environment, 1, sizeof environment, file);
        fclose(file);
        for (size_t at = 0; at + (size_t)wantedSize <= size; at += strlen(environment + at) + 1) {
            if (memcmp(environment + at, wanted, (size_t)wantedSize) == 0) {
                snprintf(ownTasks[owns++], sizeof ownTasks[0], "Z:/proc/%s/task", entry.cFileName);
                break;
            }
        }
    } while (FindNextFileA(found, &entry));
    FindClose(found);
    if (owns == 0)
        fail("no process of Linux's holds", wanted);
}

/* Wine's GetProcessTimes counts in clock ticks of 10 ms, too coarse for a
 * scan of a fraction of a second: under Wine (KXBENCH_MARK) the time is
 * read from /proc. */
static int64_t cpuNs(void)
{
    if (owns > 0) {
        int64_t total = 0;
        for (int i = 0; i < owns; ++i)
            total += tasksCpuNs(ownTasks[i]);
        return total;
    }
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0;
    const uint64_t k = ((uint64_t)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    const uint64_t u = ((uint64_t)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (int64_t)(k + u) * 100;
}

static int64_t serverCpuNs(void)
{
    const char *tasks = getenv("KXBENCH_SERVER_TASKS");
    return tasks != NULL && *tasks != '\0' ? tasksCpuNs(tasks) : 0;
}

typedef void (*AnyFunction)(void);

static void *openLibrary(const char *path) { return (void *)LoadLibraryA(path); }
static AnyFunction lookUp(void *library, const char *name)
{
    return (AnyFunction)GetProcAddress((HMODULE)library, name);
}
#else
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

static int64_t nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int64_t cpuNs(void)
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return ((int64_t)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000
           + ((int64_t)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000;
}

typedef void (*AnyFunction)(void);

static void findOwnProcesses(void) {}
static int64_t serverCpuNs(void) { return 0; }

static void *openLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static AnyFunction lookUp(void *library, const char *name)
{
    /* dlsym's object pointer as the function pointer it is (ISO C has no
     * cast between the two). */
    const union
    {
        void *object;
        AnyFunction function;
    } address = {dlsym(library, name)};
    return address.function;
}
#endif

enum { RateFrom = 100 };

/* The script, read at EX_Connect. */
static const char *outPath;
static const char *stopAtPath;
static int64_t endPoll;
static int64_t endUs;
static int64_t spreadUs;

/* The library forwarded to, if any. */
static struct
{
#define QZ_DECLARE_FORWARD(name, params) name##_fn name;
    QZ_USB2K_FUNCTIONS(QZ_DECLARE_FORWARD)
#undef QZ_DECLARE_FORWARD
} forward;

/* One scan, from EX_Run on. */
static int64_t scans;
static struct
{
    int64_t polls;
    int64_t runNs, runCpuNs, runServerNs; /* the return of EX_Run */
    int64_t dueNs;                        /* by KXBENCH_END_US: when the end arises */
    int64_t fromNs;                       /* the start of status call RateFrom */
    int64_t endNs;                        /* the return of the first call that reported the end */
    int64_t endPoll;                      /* its number */
    int64_t stopNs, stopCpuNs, stopServerNs;
} scan;

static int64_t setting(const char *name)
{
    const char *value = getenv(name);
    return value != NULL ? strtoll(value, NULL, 10) : 0;
}

static void readScript(void)
{
    findOwnProcesses();
    outPath = getenv("KXBENCH_OUT");
    stopAtPath = getenv("KXBENCH_STOP_AT");
    endPoll = setting("KXBENCH_END_POLL");
    endUs = setting("KXBENCH_END_US");
    spreadUs = setting("KXBENCH_SPREAD_US");
    if ((endPoll > 0) == (endUs > 0))
        fail("needs one of KXBENCH_END_POLL and KXBENCH_END_US", NULL);
    const char *path = getenv("KXBENCH_FORWARD");
    if (path == NULL || *path == '\0' || forward.EX_Connect != NULL)
        return;
    void *library = openLibrary(path);
    if (library == NULL)
        fail("cannot load", path);
#define QZ_LOOK_UP(name, params)                                                                                       \
    forward.name = (name##_fn)lookUp(library, #name);                                                                  \
    if (forward.name == NULL)                                                                                          \
        fail("function missing:", #name);
    QZ_USB2K_FUNCTIONS(QZ_LOOK_UP)
#undef QZ_LOOK_UP
}

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    readScript();
    if (forward.EX_Connect != NULL)
        return forward.EX_Connect(devId);
    *devId = 1;
    return 1;
}

uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    return forward.EX_SetDataLogOptions != NULL ? forward.EX_SetDataLogOptions(devId, option, maxSize, reserved) : 1;
}

uint8_t QZ_CALL EX_Run(int16_t devId)
{
    const uint8_t result = forward.EX_Run != NULL ? forward.EX_Run(devId) : 1;
    const int64_t phase = scans++ * 618034 % 1000000;
    scan.polls = scan.fromNs = scan.endNs = scan.endPoll = scan.stopNs = scan.stopCpuNs = scan.stopServerNs = 0;
    scan.runServerNs = serverCpuNs();
    scan.runCpuNs = cpuNs();
    scan.runNs = nowNs();
    scan.dueNs = scan.runNs + (endUs + spreadUs * phase / 1000000) * 1000;
    return result;
}

uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    uint8_t result = 1;
    if (forward.EX_CheckScanStatus != NULL) {
        result = forward.EX_CheckScanStatus(devId, statusA, statusB, statusFlags);
    } else {
        *statusA = (int32_t)scan.polls;
        *statusB = 1;
        *statusFlags = 1; /* scanning */
    }
    const int64_t poll = ++scan.polls;
    if (poll == RateFrom)
        scan.fromNs = nowNs();
    if (endPoll > 0 ? poll >= endPoll : nowNs() >= scan.dueNs) {
        *statusFlags |= QZ_STATUS_AUTO_END;
        if (scan.endPoll == 0) {
            scan.endPoll = poll;
            scan.endNs = nowNs();
        }
    }
    return result;
}

uint8_t QZ_CALL EX_Stop(int16_t devId)
{
    if (scan.stopNs == 0) {
        scan.stopNs = nowNs();
        scan.stopCpuNs = cpuNs();
        scan.stopServerNs = serverCpuNs();
    }
    return forward.EX_Stop != NULL ? forward.EX_Stop(devId) : 1;
}

uint8_t QZ_CALL EX_StopComplete(int16_t devId)
{
    const uint8_t result = forward.EX_StopComplete != NULL ? forward.EX_StopComplete(devId) : 1;
    if (outPath == NULL || scan.stopNs == 0)
        return result;
    FILE *out = fopen(outPath, "a");
    if (out == NULL)
        fail("cannot write to", outPath);
    const double rate = endPoll > 0 && scan.endPoll > RateFrom
                            ? (double)(scan.endPoll - RateFrom) * 1e9 / (double)(scan.endNs - scan.fromNs)
                            : 0;
    const int64_t from = endPoll > 0 ? scan.endNs : scan.dueNs;
    fprintf(out, "%" PRId64 " %.0f %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", scan.polls, rate,
            scan.stopNs - from, scan.stopCpuNs - scan.runCpuNs, scan.stopNs - scan.runNs,
            scan.stopServerNs - scan.runServerNs);
    fclose(out);
    if (stopAtPath != NULL && (out = fopen(stopAtPath, "a")) != NULL) {
        fprintf(out, "%" PRId64 "\n", scan.stopNs);
        fclose(out);
    }
    scan.stopNs = 0;
    return result;
}
