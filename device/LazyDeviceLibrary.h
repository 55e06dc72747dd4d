// Run-time binding of the device library. Nothing is loaded when the object
// is made; the first call of each function looks it up by name, loading the
// library first, and the address found serves every later call. A library or
// function that cannot be found makes the call fail with the loader's reason,
// and the next call tries again, so a library installed while the panel runs
// is picked up. Where the library is looked for is the loader's business
// (Loader.h). Once loaded, the library stays loaded: it may still run threads
// of its own (a scan the panel did not get to stop before exiting), and
// unloading its code under them would crash. Not thread-safe: the panel calls
// it from its one GUI thread.
#pragma once

#include "DeviceLibrary.h"
#include "qz_usb2k_abi.h"

#include <filesystem>
#include <optional>
#include <string>

namespace korvex {

class LazyDeviceLibrary final : public DeviceLibrary
{
public:
    explicit LazyDeviceLibrary(std::filesystem::path programDir, std::string fileName = QZ_USB2K_FILE_NAME);

    CallResult EX_Connect(std::int16_t &devId) override;
    CallResult EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                    std::int32_t reserved) override;
    CallResult EX_Run(std::int16_t devId) override;
    CallResult EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                  std::int32_t &statusFlags) override;
    CallResult EX_Stop(std::int16_t devId) override;
    CallResult EX_StopComplete(std::int16_t devId) override;
    // Looked up once the library is loaded, once; missing, it is no failure.
    std::optional<bool> dataLogFailed(std::int16_t devId) override;
    // Looked up as dataLogFailed is.
    std::optional<std::string> lastFailure() override;
    // Looked up as dataLogFailed is; nothing, too, when it tells none.
    std::optional<std::string> dataFolder() override;

private:
    // Calls the function held in slot, of pointer type Fn, looking it up
    // first while it has not been found.
    template <typename Fn, typename... Args>
    CallResult call(void *&slot, const char *name, Args... args);
    // Loads the library if needed and looks name up into slot; on failure
    // slot stays null and the reason is returned.
    std::string resolve(void *&slot, const char *name);

    std::filesystem::path m_programDir;
    std::string m_fileName;
    void *m_handle = nullptr;

#define QZ_DECLARE_SLOT(name, params) void *m_##name = nullptr;
    QZ_USB2K_FUNCTIONS(QZ_DECLARE_SLOT)
#undef QZ_DECLARE_SLOT
    // The simulated library's own exports, looked up together once it is
    // loaded; false while they have not been.
    bool lookOwnExports();
    bool m_ownExportsLooked = false;
    void *m_QZSIM_DataLogFailed = nullptr;
    void *m_QZSIM_LastFailure = nullptr;
    void *m_QZSIM_DataFolder = nullptr;
};

} // namespace korvex
