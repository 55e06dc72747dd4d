// What the simulated library exports beside the six functions of
// qz_usb2k_abi.h: channels of its own, which the maker's library does not
// have, so that nothing of the maker's is read as it. The binding looks it
// up without needing them: a library that lacks one has no such channel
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

// Why the last call of EX_Connect, EX_SetDataLogOptions or EX_Run was
// refused, in UTF-8: copied into text, truncated to size - 1 bytes and
// NUL-terminated (nothing written when text is null or size is 0). Returns
// the full length in bytes without the NUL; 0 when that call succeeded or
// none was made. Each of those calls clears it first, so it never speaks of
// an older call. Takes no id: a refused EX_Connect has none.
// NOLINTNEXTLINE(modernize-use-using)
typedef uint32_t(QZ_CALL *QZSIM_LastFailure_fn)(char *text, uint32_t size);
QZ_EXPORT uint32_t QZ_CALL QZSIM_LastFailure(char *text, uint32_t size);

// The absolute folder where the data logs are written, in UTF-8, copied
// and measured as QZSIM_LastFailure's text is; 0 when there is none.
// NOLINTNEXTLINE(modernize-use-using)
typedef uint32_t(QZ_CALL *QZSIM_DataFolder_fn)(char *text, uint32_t size);
QZ_EXPORT uint32_t QZ_CALL QZSIM_DataFolder(char *text, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
