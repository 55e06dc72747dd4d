// A stand-in for the device library: each function counts its call, records
// its arguments and returns the scripted values of the state block.
// Built with QZTEST_WITHOUT_EX_STOP it lacks EX_Stop.
#include "qztest_library.h"

static struct QzTestState state;

struct QzTestState *qztest_state(void) { return &state; }

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    ++state.calls[QZTEST_EX_Connect];
    state.devId = *devId;
    *devId = state.connectId;
    return state.result;
}

uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    ++state.calls[QZTEST_EX_SetDataLogOptions];
    state.devId = devId;
    state.option = option;
    state.maxSize = maxSize;
    state.reserved = reserved;
    return state.result;
}

uint8_t QZ_CALL EX_Run(int16_t devId)
{
    ++state.calls[QZTEST_EX_Run];
    state.devId = devId;
    return state.result;
}

uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    ++state.calls[QZTEST_EX_CheckScanStatus];
    state.devId = devId;
    state.statusA = *statusA;
    state.statusB = *statusB;
    state.statusFlags = *statusFlags;
    *statusA = state.outStatusA;
    *statusB = state.outStatusB;
    *statusFlags = state.outStatusFlags;
    return state.result;
}

#ifndef QZTEST_WITHOUT_EX_STOP
uint8_t QZ_CALL EX_Stop(int16_t devId)
{
    ++state.calls[QZTEST_EX_Stop];
    state.devId = devId;
    return state.result;
}
#endif

uint8_t QZ_CALL EX_StopComplete(int16_t devId)
{
    ++state.calls[QZTEST_EX_StopComplete];
    state.devId = devId;
    return state.result;
}
