/*
 * Supplies the identifier that EX_Connect reports under STANDIN_NEIGHBOUR.
 */
#include "neighbour.h"

/* tst_binding.cpp expects exactly this value; change both together. */
int16_t neighbour_device_id(void) { return 4321; }
