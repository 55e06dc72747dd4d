// What the simulated library exports beside the six functions of
// qz_usb2k_abi.h: a channel of its own, which the maker's library does not
// have, so that nothing of the maker's is read as it. The binding looks it
// up without needing it: a library that lacks it has no such channel
// (docs/library-search.md, "What the programs read of the library").
#ifndef KORVEX_QZSIM_ABI_H
#define KORVEX_QZSIM_ABI_H

#include "qz_usb2k_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when writing, flushing or closing the data log of the scan that runs or
// ran last failed, so that the data log may lack sample sets; 0 otherwise,
// and when the call is refused (a wrong id, not connected). What it says
// stays until the next EX_Run. A C header, hence typedef.
// NOLINTNEXTLINE(modernize-use-using)
typedef uint8_t(QZ_CALL *QZSIM_DataLogFailed_fn)(int16_t devId);
QZ_EXPORT uint8_t QZ_CALL QZSIM_DataLogFailed(int16_t devId);

#ifdef __cplusplus
}
#endif

#endif
