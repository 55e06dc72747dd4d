/* The bench device library; see benchdevice.h. */
#define QZ_BUILDING_LIBRARY
#include "qz_usb2k_abi.h"

#include "benchdevice.h"

#include <time.h>

/* Being static, it starts zeroed, so no end, hook or mark is scripted until the bench program
   writes one through benchdev_state(). */
static struct BenchDevState state;

static int64_t nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

QZ_EXPORT struct BenchDevState *benchdev_state(void) { return &state; }

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    *devId = 1;
    return 1;
}

uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    (void)devId;
    (void)option;
    (void)maxSize;
    (void)reserved;
    return 1;
}

uint8_t QZ_CALL EX_Run(int16_t devId)
{
    (void)devId;
    /* Only the per-scan results are cleared; the script set before the click on start must survive
       into the scan, and the bins pool over several scans. */
    state.polls = 0;
    state.markNs = 0;
    state.lastPollNs = 0;
    state.autoEndNs = 0;
    state.autoEndPoll = 0;
    state.stopNs = 0;
    state.stops = 0;
    state.stopCompletes = 0;
    return 1;
}

uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    (void)devId;
    const int64_t now = nowNs();
    const int64_t poll = ++state.polls;
    /* The first call has no predecessor: lastPollNs is still 0 from EX_Run, and the interval would
       be the whole clock reading. */
    if (state.histogram && poll > 1) {
        const int64_t interval = now - state.lastPollNs;
        /* 12 ns falls in bin 2 (10 to 14 ns); 100000 ns gives 20000, one past the last bin, and
           counts as overflow. */
        const int64_t bin = interval / BENCHDEV_BIN_NS;
        if (bin < BENCHDEV_BINS)
            ++state.bins[bin];
        else
            ++state.overflow;
        if (interval > state.longestNs)
            state.longestNs = interval;
    }
    state.lastPollNs = now;
    if (poll == state.markAt)
        state.markNs = now;
    if (poll == state.hookAt && state.hook != NULL)
        state.hook(state.hookData);

    *statusA = (int32_t)poll;
    *statusB = 0;
    if (state.autoEndAt > 0 && poll >= state.autoEndAt) {
        *statusFlags = QZ_STATUS_AUTO_END;
        /* Later calls repeat the flag but keep the first time; runScans reads a remaining 0 as a
           scan ended by the click. */
        if (state.autoEndNs == 0) {
            state.autoEndPoll = poll;
            state.autoEndNs = nowNs();
        }
    } else {
        *statusFlags = 0;
    }
    return 1;
}

uint8_t QZ_CALL EX_Stop(int16_t devId)
{
    (void)devId;
    /* Repeated stops are counted without moving the timestamp. */
    if (state.stops++ == 0)
        state.stopNs = nowNs();
    return 1;
}

uint8_t QZ_CALL EX_StopComplete(int16_t devId)
{
    (void)devId;
    ++state.stopCompletes;
    return 1;
}
