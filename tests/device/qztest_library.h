// The test hook of the stand-in device library built from testlib.c, on
// Linux and on Windows: one block that records what the six functions were
// given and scripts what they give back.
#ifndef KORVEX_QZTEST_LIBRARY_H
#define KORVEX_QZTEST_LIBRARY_H

#include "qz_usb2k_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Index of each function in QzTestState::calls, in QZ_USB2K_FUNCTIONS order.
enum QzTestFunction {
#define QZTEST_INDEX(name, params) QZTEST_##name,
    QZ_USB2K_FUNCTIONS(QZTEST_INDEX)
#undef QZTEST_INDEX
        QZTEST_FUNCTION_COUNT
};

struct QzTestState
{
    int calls[QZTEST_FUNCTION_COUNT];
    // How often each function was looked up by name: counted only by the
    // library built with QZTEST_COUNT_LOOKUPS, 0 in the others.
    int lookups[QZTEST_FUNCTION_COUNT];

    // What the last call was given (for EX_Connect and EX_CheckScanStatus,
    // the values the references held on the way in).
    int16_t devId;
    int32_t option, maxSize, reserved;
    int32_t statusA;
    uint8_t statusB;
    int32_t statusFlags;

    // What the calls give back: every function's result, the id EX_Connect
    // writes, and the values EX_CheckScanStatus writes.
    uint8_t result;
    int16_t connectId;
    int32_t outStatusA;
    uint8_t outStatusB;
    int32_t outStatusFlags;

    // The library built with QZTEST_FAILURE_CHANNEL: its QZSIM_DataLogFailed's
    // calls (the id in devId) and what it answers.
    int dataLogFailedCalls;
    uint8_t dataLogFailed;
    // And its QZSIM_LastFailure's calls and the text it answers.
    int lastFailureCalls;
    char lastFailure[600];
    // And its QZSIM_DataFolder's calls and the folder it answers.
    int dataFolderCalls;
    char dataFolder[600];
};

QZ_EXPORT struct QzTestState *qztest_state(void);

// Shared with C, hence typedef and (void).
// NOLINTNEXTLINE(modernize-use-using,modernize-redundant-void-arg)
typedef struct QzTestState *(*qztest_state_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
