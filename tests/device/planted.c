// A library planted where the panel must never look (the working directory,
// a relative entry of LD_LIBRARY_PATH). Loading it at all runs its
// constructor, which leaves a marker file at $QZTEST_MARKER.
#include "qz_usb2k_abi.h"

#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void leaveMarker(void)
{
    const char *marker = getenv("QZTEST_MARKER");
    if (marker == NULL)
        return;
    FILE *file = fopen(marker, "w");
    if (file != NULL) {
        fputs("the planted library was loaded\n", file);
        fclose(file);
    }
}

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    *devId = 99;
    return 0;
}
