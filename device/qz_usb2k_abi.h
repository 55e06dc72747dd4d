// The six functions of the QZ_USB2k device library, exactly as it exports
// them: the one place that lists them and fixes their calling convention,
// for the binding, the simulated library and the test libraries. Plain C, so
// that a replacement library can use it without the rest of the panel.
#ifndef KORVEX_QZ_USB2K_ABI_H
#define KORVEX_QZ_USB2K_ABI_H

#include <stdint.h> // NOLINT(modernize-deprecated-headers): also a C header

// The maker's 32-bit Windows library uses stdcall.
#if defined(_WIN32) && defined(_M_IX86)
#define QZ_CALL __stdcall
#else
#define QZ_CALL
#endif

// A library that implements the functions defines QZ_BUILDING_LIBRARY, so
// that a DLL exports them.
#if !defined(_WIN32)
#define QZ_EXPORT __attribute__((visibility("default")))
#elif defined(QZ_BUILDING_LIBRARY)
#define QZ_EXPORT __declspec(dllexport)
#else
#define QZ_EXPORT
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

// Pointer types for the run-time binding (EX_Connect_fn and so on), and the
// prototypes. params is a whole parameter list in its own parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define QZ_DECLARE_POINTER_TYPE(name, params) typedef uint8_t(QZ_CALL *name##_fn) params;
QZ_USB2K_FUNCTIONS(QZ_DECLARE_POINTER_TYPE)
#undef QZ_DECLARE_POINTER_TYPE

#define QZ_DECLARE_PROTOTYPE(name, params) QZ_EXPORT uint8_t QZ_CALL name params;
QZ_USB2K_FUNCTIONS(QZ_DECLARE_PROTOTYPE)
#undef QZ_DECLARE_PROTOTYPE

#ifdef __cplusplus
}
#endif

// The bit of EX_CheckScanStatus's flags that says the library has ended the
// scan at the data log's maximum size.
#define QZ_STATUS_AUTO_END 8

// Option code of EX_SetDataLogOptions that arms the automatic end.
#define QZ_OPTION_MAX_LOG_SIZE 9

// The library's file name on each platform.
#if defined(_WIN32)
#define QZ_USB2K_FILE_NAME "QZ_USB2k.dll"
#else
#define QZ_USB2K_FILE_NAME "libQZ_USB2k.so"
#endif

#endif
