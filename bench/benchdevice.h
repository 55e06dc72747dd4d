/* The bench device library: the six functions, answering at once, plus a
 * state block through which a bench program scripts a scan and reads back
 * what happened, with timestamps taken inside the calls.
 *
 * A scan (from EX_Run on) counts its status calls. The call numbered
 * autoEndAt, and every later one, reports the automatic end (bit 8); the
 * call numbered hookAt runs hook(hookData) before it returns. With
 * histogram set, the interval between the starts of two successive status
 * calls (one pass of the caller's poll loop) is added to bins[].
 */
#ifndef KORVEX_BENCHDEVICE_H
#define KORVEX_BENCHDEVICE_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#define BENCHDEV_BIN_NS 5
#define BENCHDEV_BINS 20000 /* 5 ns wide, up to 100 us */

#ifdef __cplusplus
extern "C" {
#endif

struct BenchDevState
{
    /* Script; stays as set. */
    int64_t autoEndAt; /* 0: never */
    int64_t hookAt;    /* 0: never */
    void (*hook)(void *data);
    void *hookData;
    int64_t markAt; /* the status call whose start is kept as markNs */
    int histogram;

    /* One scan; cleared by EX_Run. Times are CLOCK_MONOTONIC in ns. */
    int64_t polls;
    int64_t markNs;
    int64_t lastPollNs;  /* start of the latest status call */
    int64_t autoEndNs;   /* return of the first call that reported bit 8 */
    int64_t autoEndPoll; /* its number */
    int64_t stopNs;      /* start of the first EX_Stop */
    int64_t stops;
    int64_t stopCompletes;

    /* Pooled over scans until the program clears them. */
    uint64_t overflow; /* intervals of BENCHDEV_BINS * BENCHDEV_BIN_NS and more */
    int64_t longestNs;
    uint32_t bins[BENCHDEV_BINS];
};

#ifdef __cplusplus
using benchdev_state_fn = BenchDevState *(*)();
#else
typedef struct BenchDevState *(*benchdev_state_fn)(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
