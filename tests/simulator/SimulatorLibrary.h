// The built simulated library, loaded with dlopen and called through the
// addresses dlsym gives: exactly how the panel meets it. Plain C++, shared
// by the Qt tests and the probe helper.
#pragma once

#include "qz_usb2k_abi.h"

#include <dlfcn.h>

#include <string>

class SimulatorLibrary
{
public:
    SimulatorLibrary() = default;
    ~SimulatorLibrary() { unload(); }
    SimulatorLibrary(const SimulatorLibrary &) = delete;
    SimulatorLibrary &operator=(const SimulatorLibrary &) = delete;

    // Loads the library (its settings are read now) and finds the six
    // functions; on failure error() says why.
    bool load(const char *path = KORVEX_SIMULATOR_LIBRARY)
    {
        m_handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            m_error = ::dlerror();
            return false;
        }
        return find(connect, "EX_Connect") && find(setDataLogOptions, "EX_SetDataLogOptions") && find(run, "EX_Run")
               && find(checkScanStatus, "EX_CheckScanStatus") && find(stop, "EX_Stop")
               && find(stopComplete, "EX_StopComplete");
    }

    // dlclose; true when the library is really gone from the process.
    bool unload(const char *path = KORVEX_SIMULATOR_LIBRARY)
    {
        if (m_handle == nullptr)
            return true;
        ::dlclose(m_handle);
        m_handle = nullptr;
        void *again = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (again == nullptr)
            return true;
        ::dlclose(again);
        return false;
    }

    [[nodiscard]] const std::string &error() const { return m_error; }

    EX_Connect_fn connect = nullptr;
    EX_SetDataLogOptions_fn setDataLogOptions = nullptr;
    EX_Run_fn run = nullptr;
    EX_CheckScanStatus_fn checkScanStatus = nullptr;
    EX_Stop_fn stop = nullptr;
    EX_StopComplete_fn stopComplete = nullptr;

private:
    template <typename Fn>
    bool find(Fn &slot, const char *name)
    {
        slot = reinterpret_cast<Fn>(::dlsym(m_handle, name));
        if (slot == nullptr)
            m_error = std::string("no ") + name + " in the library";
        return slot != nullptr;
    }

    void *m_handle = nullptr;
    std::string m_error;
};
