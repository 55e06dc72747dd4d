// The record of the Windows stand-in device library (standin.c): what each
// of the six functions was last given, and what it is to give back.
#ifndef KORVEX_STANDIN_H
#define KORVEX_STANDIN_H

#include "qz_usb2k_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StandIn
{
    int calls; // of any of the six functions

    // What the last call was given: the by-value arguments, and for the
    // references the values they held on the way in.
    int16_t devId;
    int32_t option, maxSize, reserved;
    int32_t statusA;
    uint8_t statusB;
    int32_t statusFlags;

    // What the calls give back: the result of each, the identifier
    // EX_Connect writes, the values EX_CheckScanStatus writes.
    uint8_t result;
    int16_t connectId;
    int32_t outStatusA;
    uint8_t outStatusB;
    int32_t outStatusFlags;
};

QZ_EXPORT struct StandIn *standin_record(void);
// NOLINTNEXTLINE(modernize-use-using,modernize-redundant-void-arg): shared with C
typedef struct StandIn *(*standin_record_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
