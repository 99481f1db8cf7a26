#pragma once

// The simulated instrument's bootloader, an extension of Instrument (so it works over the
// pseudo-terminal and over UDP alike):
//
//   {"C":10,"M":6,"P":10}   restart into the bootloader: silent for a moment, then board 6
//   {"M":246}               erase              -> {"M0":246}
//   {"C":b64,"CK":sum,"M":245,"P":i}  write block i (1 ... 60 bytes, in order; the previous block
//                           again is accepted after a lost acknowledgement)
//                                              -> {"C":0,"M0":245,"P":i}, or "C" 1 for a bad block
//   {"M":244}               restart into normal mode, reporting the version carried by the image
//                           written (SimFirmwareImage), -1 when the image carries none
//
// In the bootloader only identity queries and heartbeats reach the instrument. Restarts happen
// on the message clock: the first message after the silent moment finds the new mode.

#include "sim/Instrument.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scope::sim {

struct BootloaderConfig {
    std::chrono::milliseconds restartSilence{300};
    int normalBoard = 1; // the board reported after leaving the bootloader when it started in it
    // Faults.
    int dropAcks = 0;                       // the next N block acknowledgements are lost (blocks are kept)
    std::optional<int> dropAckOfBlock;      // every acknowledgement of this block is lost
    std::optional<int> holdAckOfBlock;      // this block's acknowledgement waits for releaseHeldAck()
    bool ignoreErase = false;               // erase requests are never answered
    std::optional<int> versionAfterRestart; // reported instead of the image's version
    bool stuck = false;                     // {"M":244} never leaves the bootloader
};

class Bootloader : public InstrumentExtension {
public:
    static constexpr int Board = 6;
    static constexpr std::size_t MaxBlock = 60;

    explicit Bootloader(BootloaderConfig config = {});

    bool handle(Instrument& instrument, const Json& message, std::string_view text) override;

    void setConfig(const BootloaderConfig& config);
    // Called as the device reboots into the written firmware (a real device then registers
    // with the rendezvous server again). Called under the bootloader's lock: it must not call
    // back into the bootloader.
    void setRebootHook(std::function<void()> hook);
    // What the flash holds since the last erase.
    std::vector<std::uint8_t> flash() const;
    int erases() const;
    int blockWrites() const; // write messages received, retransmissions included
    int restarts() const;    // restarts into the bootloader and back
    int badBlocks() const;   // writes answered with "C" 1
    // True while the acknowledgement of config.holdAckOfBlock is held back: the writer is then
    // surely in the middle of the image.
    bool ackHeld() const;
    // Sends the held acknowledgement (once the block arrives, if it has not yet) and holds no more.
    void releaseHeldAck();

private:
    enum class Mode { Normal, Restarting };
    void finishRestartLocked(Instrument& instrument, std::chrono::steady_clock::time_point now);

    mutable std::mutex mutex_;
    BootloaderConfig config_;
    std::function<void()> rebootHook_;
    Mode mode_ = Mode::Normal;
    std::chrono::steady_clock::time_point restartDone_{};
    bool toBootloader_ = false;
    int normalBoard_ = 1;
    bool erased_ = false;
    std::vector<std::uint8_t> flash_;
    int nextBlock_ = 0;
    int erases_ = 0;
    int blockWrites_ = 0;
    int restarts_ = 0;
    int badBlocks_ = 0;
    Instrument* heldFor_ = nullptr; // the instrument whose acknowledgement is held
    std::optional<long long> heldAck_;
    bool ackReleased_ = false;
};

} // namespace scope::sim
