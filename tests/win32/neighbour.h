// A DLL that the stand-in device library built with STANDIN_NEIGHBOUR
// imports: it lies in the stand-in's own folder, as a maker's library may
// ship DLLs of its own beside it.
#ifndef KORVEX_NEIGHBOUR_H
#define KORVEX_NEIGHBOUR_H

#include <stdint.h> // NOLINT(modernize-deprecated-headers): also a C header

#ifdef __cplusplus
extern "C" {
#endif

#ifdef NEIGHBOUR_BUILDING
__declspec(dllexport)
#else
__declspec(dllimport)
#endif
    int16_t neighbour_device_id(void);

#ifdef __cplusplus
}
#endif

#endif
