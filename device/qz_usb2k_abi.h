// The six functions of the QZ_USB2k device library, exactly as the library
// exports them. This header is the one place that lists them and the one
// place that fixes their calling convention; the binding, the simulated
// library and the test libraries all include it.
//
// Plain C so that the simulated library (and anyone writing a replacement)
// can use it without the rest of the panel.
#ifndef KORVEX_QZ_USB2K_ABI_H
#define KORVEX_QZ_USB2K_ABI_H

#include <stdint.h> // NOLINT(modernize-deprecated-headers): also a C header

// The maker's 32-bit Windows library uses stdcall; everywhere else the
// platform's C calling convention is used.
#if defined(_WIN32) && defined(_M_IX86)
#define QZ_CALL __stdcall
#else
#define QZ_CALL
#endif

// A library that implements the functions defines QZ_BUILDING_LIBRARY, so
// that they are exported; for everyone else the prototypes are plain.
#if defined(_WIN32)
#if defined(QZ_BUILDING_LIBRARY)
#define QZ_EXPORT __declspec(dllexport)
#else
#define QZ_EXPORT
#endif
#else
#define QZ_EXPORT __attribute__((visibility("default")))
#endif

// X(name, parameter list) for each of the six functions, in the order of
// the library's documentation. Every function returns uint8_t.
#define QZ_USB2K_FUNCTIONS(X)                                                                                          \
    X(EX_Connect, (int16_t * devId))                                                                                   \
    X(EX_SetDataLogOptions, (int16_t devId, int32_t option, int32_t maxSize, int32_t reserved))                        \
    X(EX_Run, (int16_t devId))                                                                                         \
    X(EX_CheckScanStatus, (int16_t devId, int32_t * statusA, uint8_t * statusB, int32_t * statusFlags))                \
    X(EX_Stop, (int16_t devId))                                                                                        \
    X(EX_StopComplete, (int16_t devId))

#ifdef __cplusplus
extern "C" {
#endif

// Pointer types used by the run-time binding: EX_Connect_fn and so on.
// (params is a whole parameter list in its own parentheses.)
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define QZ_DECLARE_POINTER_TYPE(name, params) typedef uint8_t(QZ_CALL *name##_fn) params;
QZ_USB2K_FUNCTIONS(QZ_DECLARE_POINTER_TYPE)
#undef QZ_DECLARE_POINTER_TYPE

// Prototypes, for a library that implements the functions.
#define QZ_DECLARE_PROTOTYPE(name, params) QZ_EXPORT uint8_t QZ_CALL name params;
QZ_USB2K_FUNCTIONS(QZ_DECLARE_PROTOTYPE)
#undef QZ_DECLARE_PROTOTYPE

#ifdef __cplusplus
}
#endif

// Bit of the status flags that EX_CheckScanStatus sets once the data log
// has reached its maximum size and the library has ended the scan.
#define QZ_STATUS_AUTO_END 8

// Option code of EX_SetDataLogOptions that arms the automatic end.
#define QZ_OPTION_MAX_LOG_SIZE 9

// The library's file name on each platform.
#if defined(_WIN32)
#define QZ_USB2K_FILE_NAME "QZ_USB2k.dll"
#elif defined(__APPLE__)
#define QZ_USB2K_FILE_NAME "libQZ_USB2k.dylib"
#else
#define QZ_USB2K_FILE_NAME "libQZ_USB2k.so"
#endif

#endif
