// A stand-in for the device library, built as the maker's is: the six
// functions use its calling convention (QZ_CALL, stdcall on 32-bit Windows)
// and are exported under their plain names. Each counts its call, records
// its arguments, writes the scripted values through every reference and
// returns the scripted result of the state block. Built for Linux and for
// Windows from this one source (tests/device/ and tests/win32/):
//  - with QZTEST_WITHOUT_EX_STOP it lacks EX_Stop;
//  - with QZTEST_FAILURE_CHANNEL it also exports the simulated library's
//    QZSIM_DataLogFailed, QZSIM_LastFailure and QZSIM_DataFolder;
//  - with QZTEST_NEIGHBOUR (Windows) EX_Connect reports the identifier that
//    a DLL of its own beside it gives (tests/win32/neighbour.c);
//  - with QZTEST_COUNT_LOOKUPS (ELF only) it also counts how often each
//    function is looked up by name: each is exported as an indirect
//    function, whose resolver the loader runs at every lookup (dlsym) and
//    which hands out the function itself.
#include "qztest_library.h"

#ifdef QZTEST_NEIGHBOUR
#include "neighbour.h"
#endif
#ifdef QZTEST_FAILURE_CHANNEL
#include "qzsim_abi.h"

#include <string.h> // strlen
#endif

static struct QzTestState state;

struct QzTestState *qztest_state(void) { return &state; }

#ifdef QZTEST_COUNT_LOOKUPS
#define QZTEST_DEFINE(name) static uint8_t counted_##name
#else
#define QZTEST_DEFINE(name) uint8_t QZ_CALL name
#endif

QZTEST_DEFINE(EX_Connect)(int16_t *devId)
{
    ++state.calls[QZTEST_EX_Connect];
    state.devId = *devId;
#ifdef QZTEST_NEIGHBOUR
    *devId = neighbour_device_id();
#else
    *devId = state.connectId;
#endif
    return state.result;
}

QZTEST_DEFINE(EX_SetDataLogOptions)(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    ++state.calls[QZTEST_EX_SetDataLogOptions];
    state.devId = devId;
    state.option = option;
    state.maxSize = maxSize;
    state.reserved = reserved;
    return state.result;
}

QZTEST_DEFINE(EX_Run)(int16_t devId)
{
    ++state.calls[QZTEST_EX_Run];
    state.devId = devId;
    return state.result;
}

QZTEST_DEFINE(EX_CheckScanStatus)(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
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
QZTEST_DEFINE(EX_Stop)(int16_t devId)
{
    ++state.calls[QZTEST_EX_Stop];
    state.devId = devId;
    return state.result;
}
#endif

QZTEST_DEFINE(EX_StopComplete)(int16_t devId)
{
    ++state.calls[QZTEST_EX_StopComplete];
    state.devId = devId;
    return state.result;
}

#ifdef QZTEST_FAILURE_CHANNEL
uint8_t QZ_CALL QZSIM_DataLogFailed(int16_t devId)
{
    ++state.dataLogFailedCalls;
    state.devId = devId;
    return state.dataLogFailed;
}

// Copies from as qzsim_abi.h says; returns its full length.
static uint32_t copy_out(const char *from, char *text, uint32_t size)
{
    const uint32_t length = (uint32_t)strlen(from);
    if (text != NULL && size > 0) {
        const uint32_t n = length < size ? length : size - 1;
        for (uint32_t i = 0; i < n; ++i)
            text[i] = from[i];
        text[n] = '\0';
    }
    return length;
}

uint32_t QZ_CALL QZSIM_LastFailure(char *text, uint32_t size)
{
    ++state.lastFailureCalls;
    return copy_out(state.lastFailure, text, size);
}

uint32_t QZ_CALL QZSIM_DataFolder(char *text, uint32_t size)
{
    ++state.dataFolderCalls;
    return copy_out(state.dataFolder, text, size);
}
#endif

#ifdef QZTEST_COUNT_LOOKUPS
#define QZTEST_COUNTED_EXPORT(name, params)                                                                            \
    __attribute__((used)) static name##_fn resolve_##name(void)                                                        \
    {                                                                                                                  \
        ++state.lookups[QZTEST_##name];                                                                                \
        return counted_##name;                                                                                         \
    }                                                                                                                  \
    uint8_t QZ_CALL name params __attribute__((ifunc("resolve_" #name)));
QZ_USB2K_FUNCTIONS(QZTEST_COUNTED_EXPORT)
#undef QZTEST_COUNTED_EXPORT
#endif
