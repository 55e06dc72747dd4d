// A stand-in that needs a function no library defines. Loaded with every
// symbol bound, it fails to load; bound lazily, it would load and then end
// the process at its first call.
#include "qz_usb2k_abi.h"

void qztest_defined_nowhere(void);

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    qztest_defined_nowhere();
    *devId = 1;
    return 1;
}
