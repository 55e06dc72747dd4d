// Run-time binding of the device library; see LazyDeviceLibrary.h.
#include "LazyDeviceLibrary.h"

#include "Loader.h"
#include "qzsim_abi.h"

#include <algorithm>
#include <utility>

namespace korvex {
namespace {

// The text of a function that copies it as qzsim_abi.h says (cut, NUL,
// the full length returned): once more with room for the whole when the
// first buffer was short.
std::string textOf(std::uint32_t(QZ_CALL *fn)(char *, std::uint32_t))
{
    std::string text(256, '\0');
    std::uint32_t length = fn(text.data(), static_cast<std::uint32_t>(text.size()));
    if (length >= text.size()) {
        text.assign(std::size_t{length} + 1, '\0');
        length = std::min<std::uint32_t>(fn(text.data(), static_cast<std::uint32_t>(text.size())), length);
    }
    text.resize(std::min<std::size_t>(length, text.size() - 1));
    return text;
}

} // namespace

LazyDeviceLibrary::LazyDeviceLibrary(std::filesystem::path programDir, std::string fileName)
    : m_programDir(std::move(programDir)), m_fileName(std::move(fileName))
{}

template <typename Fn, typename... Args>
CallResult LazyDeviceLibrary::call(void *&slot, const char *name, Args... args)
{
    if (slot == nullptr) [[unlikely]] {
        std::string reason = resolve(slot, name);
        if (slot == nullptr)
            return CallResult::failed(std::move(reason));
    }
    return CallResult::ok(reinterpret_cast<Fn>(slot)(args...));
}

std::string LazyDeviceLibrary::resolve(void *&slot, const char *name)
{
    if (m_handle == nullptr) {
        loader::Library library = loader::open(m_programDir, m_fileName);
        if (library.handle == nullptr)
            return std::move(library.error);
        m_handle = library.handle;
    }
    std::string why;
    slot = loader::symbol(m_handle, name, why);
    if (slot == nullptr)
        return "function " + std::string(name) + " not found in " + m_fileName + ": " + why;
    return {};
}

// Each call goes to the function of the same name through its pointer type.
#define CALL_BY_NAME(name, ...) call<name##_fn>(m_##name, #name, __VA_ARGS__)

CallResult LazyDeviceLibrary::EX_Connect(std::int16_t &devId) { return CALL_BY_NAME(EX_Connect, &devId); }

CallResult LazyDeviceLibrary::EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                                   std::int32_t reserved)
{
    return CALL_BY_NAME(EX_SetDataLogOptions, devId, option, maxSize, reserved);
}

CallResult LazyDeviceLibrary::EX_Run(std::int16_t devId) { return CALL_BY_NAME(EX_Run, devId); }

CallResult LazyDeviceLibrary::EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                                 std::int32_t &statusFlags)
{
    CallResult result = CALL_BY_NAME(EX_CheckScanStatus, devId, &statusA, &statusB, &statusFlags);
    // Found: the poll loop can call it directly from now on.
    boundStatus = reinterpret_cast<EX_CheckScanStatus_fn>(m_EX_CheckScanStatus);
    return result;
}

CallResult LazyDeviceLibrary::EX_Stop(std::int16_t devId) { return CALL_BY_NAME(EX_Stop, devId); }

CallResult LazyDeviceLibrary::EX_StopComplete(std::int16_t devId) { return CALL_BY_NAME(EX_StopComplete, devId); }

#undef CALL_BY_NAME

bool LazyDeviceLibrary::lookOwnExports()
{
    if (m_handle == nullptr)
        return false;
    if (!m_ownExportsLooked) {
        std::string absent;
        m_QZSIM_DataLogFailed = loader::symbol(m_handle, "QZSIM_DataLogFailed", absent);
        m_QZSIM_LastFailure = loader::symbol(m_handle, "QZSIM_LastFailure", absent);
        m_QZSIM_DataFolder = loader::symbol(m_handle, "QZSIM_DataFolder", absent);
        m_ownExportsLooked = true;
    }
    return true;
}

std::optional<bool> LazyDeviceLibrary::dataLogFailed(std::int16_t devId)
{
    if (!lookOwnExports() || m_QZSIM_DataLogFailed == nullptr)
        return std::nullopt;
    return reinterpret_cast<QZSIM_DataLogFailed_fn>(m_QZSIM_DataLogFailed)(devId) != 0;
}

std::optional<std::string> LazyDeviceLibrary::lastFailure()
{
    if (!lookOwnExports() || m_QZSIM_LastFailure == nullptr)
        return std::nullopt;
    return textOf(reinterpret_cast<QZSIM_LastFailure_fn>(m_QZSIM_LastFailure));
}

std::optional<std::string> LazyDeviceLibrary::dataFolder()
{
    if (!lookOwnExports() || m_QZSIM_DataFolder == nullptr)
        return std::nullopt;
    std::string folder = textOf(reinterpret_cast<QZSIM_DataFolder_fn>(m_QZSIM_DataFolder));
    if (folder.empty())
        return std::nullopt;
    return folder;
}

} // namespace korvex
