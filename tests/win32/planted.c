// A DLL planted where the panel must never look for its device library:
// the working directory and the folders of PATH. Being loaded at all runs
// its DllMain, which leaves a marker file at %QZTEST_MARKER%.
#include "qz_usb2k_abi.h"

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(L"QZTEST_MARKER", marker, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}

uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    *devId = 99;
    return 1;
}
