// What EX_CheckScanStatus reports, kept in one 64-bit atomic word so that a
// caller polling it hundreds of thousands of times a second gets a
// consistent picture with one load, no lock and no I/O.
//
// Layout of the word: bits 0..31 the sample-set count (saturated at
// INT32_MAX), bits 32..39 the flags, bits 40..47 the state code.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace qzsim {

// The state code written to statusB.
enum class ScanState : std::uint8_t {
    Idle = 0,               // no scan has been started since the library was loaded
    Scanning = 1,           // the acquisition runs
    EndedAutomatically = 2, // the data log reached its maximum size
    Stopped = 3,            // ended by EX_Stop or EX_StopComplete
    Failed = 4,             // ended by an error writing the data log
};

// Bits of statusFlags.
namespace flag {
inline constexpr std::int32_t Scanning = 1;       // the acquisition runs
inline constexpr std::int32_t AutoEndArmed = 2;   // this scan has a maximum data-log size
inline constexpr std::int32_t NewSampleSets = 4;  // count differs from the statusA passed in
inline constexpr std::int32_t AutoEndReached = 8; // maximum reached, acquisition ended
inline constexpr std::int32_t WriteError = 16;    // writing the data log failed, acquisition ended
} // namespace flag

class StatusBoard
{
public:
    struct Snapshot
    {
        std::int32_t count = 0;
        ScanState state = ScanState::Idle;
        std::int32_t flags = 0;
    };

    [[nodiscard]] Snapshot read() const noexcept { return unpack(m_word.load(std::memory_order_acquire)); }

    // A new scan: count 0, state Scanning, the Scanning flag plus extraFlags.
    void begin(std::int32_t extraFlags) noexcept
    {
        m_word.store(pack({0, ScanState::Scanning, flag::Scanning | extraFlags}), std::memory_order_release);
    }

    // Nothing is running and the last scan's report is withdrawn (a scan
    // that could not be started after all).
    void reset() noexcept { m_word.store(0, std::memory_order_release); }

    void setCount(std::int64_t count) noexcept
    {
        const std::int32_t saturated = count >= std::numeric_limits<std::int32_t>::max()
                                           ? std::numeric_limits<std::int32_t>::max()
                                           : static_cast<std::int32_t>(count);
        update([saturated](Snapshot &s) { s.count = saturated; });
    }

    // The acquisition has ended: clears the Scanning flag and adds
    // extraFlags. The state changes only from Scanning, except that a
    // failure replaces any outcome: an automatic end stays reported as such
    // through the later EX_Stop, and a failure is never hidden.
    void finish(ScanState state, std::int32_t extraFlags) noexcept
    {
        update([state, extraFlags](Snapshot &s) {
            s.flags = (s.flags & ~flag::Scanning) | extraFlags;
            if (s.state == ScanState::Scanning || state == ScanState::Failed)
                s.state = state;
        });
    }

private:
    static std::uint64_t pack(const Snapshot &s) noexcept
    {
        return static_cast<std::uint32_t>(s.count)
               | (static_cast<std::uint64_t>(static_cast<std::uint8_t>(s.flags)) << 32)
               | (static_cast<std::uint64_t>(s.state) << 40);
    }
    static Snapshot unpack(std::uint64_t w) noexcept
    {
        return {static_cast<std::int32_t>(w & 0xffffffffu), static_cast<ScanState>((w >> 40) & 0xffu),
                static_cast<std::int32_t>((w >> 32) & 0xffu)};
    }

    // Writers are the control calls and the worker; they rarely meet, but a
    // compare-and-swap keeps each update whole if they do.
    template <typename Change>
    void update(Change change) noexcept
    {
        std::uint64_t old = m_word.load(std::memory_order_relaxed);
        for (;;) {
            Snapshot s = unpack(old);
            change(s);
            if (m_word.compare_exchange_weak(old, pack(s), std::memory_order_release, std::memory_order_relaxed))
                return;
        }
    }

    std::atomic<std::uint64_t> m_word{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

} // namespace qzsim
