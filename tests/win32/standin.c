// A stand-in for the device library, built as the maker's is: the six
// functions are stdcall on 32-bit Windows (QZ_CALL) and exported under
// their plain names. Each records what it was given and writes values of
// its own through every reference. Built with STANDIN_WITHOUT_EX_STOP it
// lacks EX_Stop; built with STANDIN_NEIGHBOUR, EX_Connect reports the
// identifier that a DLL of its own beside it (neighbour.c) gives.
#include "standin.h"

#ifdef STANDIN_NEIGHBOUR
#include "neighbour.h"
#endif

static struct StandIn record;

struct StandIn *standin_record(void) { return &record; }

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    ++record.calls;
    record.devId = *devId;
#ifdef STANDIN_NEIGHBOUR
    *devId = neighbour_device_id();
#else
    *devId = record.connectId;
#endif
    return record.result;
}

uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    ++record.calls;
    record.devId = devId;
    record.option = option;
    record.maxSize = maxSize;
    record.reserved = reserved;
    return record.result;
}

uint8_t QZ_CALL EX_Run(int16_t devId)
{
    ++record.calls;
    record.devId = devId;
    return record.result;
}

uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    ++record.calls;
    record.devId = devId;
    record.statusA = *statusA;
    record.statusB = *statusB;
    record.statusFlags = *statusFlags;
    *statusA = record.outStatusA;
    *statusB = record.outStatusB;
    *statusFlags = record.outStatusFlags;
    return record.result;
}

#ifndef STANDIN_WITHOUT_EX_STOP
uint8_t QZ_CALL EX_Stop(int16_t devId)
{
    ++record.calls;
    record.devId = devId;
    return record.result;
}
#endif

uint8_t QZ_CALL EX_StopComplete(int16_t devId)
{
    ++record.calls;
    record.devId = devId;
    return record.result;
}
