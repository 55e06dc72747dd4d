// A stand-in for the device library that a test drives from outside the
// process: each call is appended, with its arguments, as one line to the
// file named by QZREC_LOG, and what the calls give back is read from the
// environment when the library is first called:
//
//   QZREC_CONNECT_RESULT  EX_Connect's result (1)      QZREC_ID        the id it writes (1)
//   QZREC_CONNECT_MS      how long EX_Connect takes (0) QZREC_RUN_RESULT EX_Run's result (1)
//   QZREC_AUTO_END_POLL   the status call of a scan that first reports the automatic end (0: none);
//                         a list such as 60,60,2 gives it scan by scan, the last for the scans after
//   QZREC_STOP_MS         how long EX_Stop takes (0)
//   QZREC_STATUS_MS       how long each status call takes (0)
//   QZREC_UNKNOWN         1: the status of a device nothing is known of (below)
//
// While a scan runs the status flags say so as a real device's do (1
// scanning, 2 armed when the options were set), and bit 8 once it has ended
// by itself. With QZREC_UNKNOWN=1 they are every bit but 8 instead (every
// bit once it has ended by itself), the state counts through 0..255 and the
// count takes values of no meaning; and each status call of a scan must get
// back what the call before left (0, 0, 0 at the first), else a line that
// starts "VIOLATION" follows its own. Builds for Linux and Windows.
#include "qz_usb2k_abi.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
static void pause_ms(long ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void pause_ms(long ms)
{
    struct timespec time = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&time, &time) != 0) {
    }
}
#endif

static FILE *calls;
static int polls;
static int armed;
static int scans;
static int32_t leftA; // what the scan's last status call left
static uint8_t leftB;
static int32_t leftFlags;

static long setting(const char *name, long fallback)
{
    const char *value = getenv(name);
    return value != NULL && *value != '\0' ? strtol(value, NULL, 10) : fallback;
}

// The automatic end's status call for the running scan.
static long autoEndPoll(void)
{
    const char *list = getenv("QZREC_AUTO_END_POLL");
    if (list == NULL)
        return 0;
    long poll = strtol(list, NULL, 10);
    for (int scan = 1; scan < scans; ++scan) {
        list = strchr(list, ',');
        if (list == NULL)
            break;
        poll = strtol(++list, NULL, 10);
    }
    return poll;
}

static void record(const char *format, ...)
{
    if (calls == NULL) {
        const char *path = getenv("QZREC_LOG");
        calls = fopen(path != NULL ? path : "qzrec.log", "a");
        if (calls == NULL)
            abort();
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(calls, format, arguments);
    va_end(arguments);
    fputc('\n', calls);
    fflush(calls);
}

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    record("EX_Connect %d", *devId);
    pause_ms(setting("QZREC_CONNECT_MS", 0));
    *devId = (int16_t)setting("QZREC_ID", 1);
    return (uint8_t)setting("QZREC_CONNECT_RESULT", 1);
}

uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    record("EX_SetDataLogOptions %d %d %d %d", devId, (int)option, (int)maxSize, (int)reserved);
    armed = 1;
    return 1;
}

uint8_t QZ_CALL EX_Run(int16_t devId)
{
    record("EX_Run %d", devId);
    polls = 0;
    ++scans;
    leftA = leftFlags = 0;
    leftB = 0;
    return (uint8_t)setting("QZREC_RUN_RESULT", 1);
}

uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    record("EX_CheckScanStatus %d %d %d %d", devId, (int)*statusA, *statusB, (int)*statusFlags);
    pause_ms(setting("QZREC_STATUS_MS", 0));
    const long autoEnd = autoEndPoll();
    ++polls;
    const int ended = autoEnd > 0 && polls >= autoEnd;
    if (setting("QZREC_UNKNOWN", 0) == 1) {
        if (*statusA != leftA || *statusB != leftB || *statusFlags != leftFlags)
            record("VIOLATION: the call before left %d %d %d", (int)leftA, leftB, (int)leftFlags);
        *statusA = leftA = (int32_t)(polls * 2654435761u);
        *statusB = leftB = (uint8_t)polls;
        *statusFlags = leftFlags = ended ? -1 : ~QZ_STATUS_AUTO_END;
        return 1;
    }
    *statusA = polls;
    *statusB = ended ? 0 : 1;
    *statusFlags = ended ? QZ_STATUS_AUTO_END : 1 | (armed ? 2 : 0);
    return 1;
}

uint8_t QZ_CALL EX_Stop(int16_t devId)
{
    record("EX_Stop %d", devId);
    pause_ms(setting("QZREC_STOP_MS", 0));
    record("EX_Stop returns");
    return 1;
}

uint8_t QZ_CALL EX_StopComplete(int16_t devId)
{
    record("EX_StopComplete %d", devId);
    armed = 0;
    return 1;
}
