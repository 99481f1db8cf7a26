/*
 * Adds a bootloader in front of the simulated instrument. handle sees each message first and
 * returns true when it takes it, false to let the instrument handle it. A restart request silences
 * the instrument until a deadline, and the first message after it switches the board. In the
 * bootloader, erase clears the flash, checked blocks are appended in order, and the finish message
 * restarts into normal mode. Config faults drop or hold acknowledgements, and one mutex guards all
 * state the test counters read.
 */
#include "sim/Bootloader.h"

#include "protocol/Base64.h"
#include "sim/SimFirmwareImage.h"

namespace scope::sim {

namespace {

constexpr int EraseMessage = 246;
constexpr int WriteMessage = 245;
constexpr int FinishMessage = 244;
constexpr int RestartRunState = 10;

// Reads an integer member into out, and returns false, leaving out alone, when it is missing or
// not an integer. Unsigned values keep only their low 63 bits so they fit a long long.
bool integer(const Json& message, const char* key, long long& out) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number_integer())
        return false;
    out = it->is_number_unsigned() ? static_cast<long long>(it->get<std::uint64_t>() & 0x7fffffffffffffffULL)
                                   : it->get<std::int64_t>();
    return true;
}

std::string blockReply(long long index, int code) {
    Json reply = Json::object();
    reply["M0"] = WriteMessage;
    reply["P"] = index;
    reply["C"] = code;
    return dumpCompact(reply);
}

} // namespace

// normalBoard_ is replaced by the board in use whenever a restart into the bootloader is
// requested.
Bootloader::Bootloader(BootloaderConfig config) : config_(config), normalBoard_(config.normalBoard) {}

void Bootloader::setConfig(const BootloaderConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}

std::vector<std::uint8_t> Bootloader::flash() const {
    std::lock_guard lock(mutex_);
    return flash_;
}

int Bootloader::erases() const {
    std::lock_guard lock(mutex_);
    return erases_;
}

int Bootloader::blockWrites() const {
    std::lock_guard lock(mutex_);
    return blockWrites_;
}

void Bootloader::setRebootHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    rebootHook_ = std::move(hook);
}

int Bootloader::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

int Bootloader::badBlocks() const {
    std::lock_guard lock(mutex_);
    return badBlocks_;
}

bool Bootloader::ackHeld() const {
    std::lock_guard lock(mutex_);
    return heldAck_.has_value();
}

void Bootloader::releaseHeldAck() {
    std::lock_guard lock(mutex_);
    ackReleased_ = true;
    // ackReleased_ stays set, so a held block that arrives later is acknowledged at once and not
    // held.
    if (heldAck_ && heldFor_ != nullptr)
        heldFor_->emit(blockReply(*heldAck_, 0));
    heldAck_.reset();
}

void Bootloader::finishRestartLocked(Instrument& instrument, std::chrono::steady_clock::time_point) {
    if (toBootloader_) {
        instrument.setBoard(Board);
    } else {
        // The configured version wins over the one carried by the flash image. The version is -1
        // when neither gives one.
        int version = -1;
        if (config_.versionAfterRestart)
            version = *config_.versionAfterRestart;
        else if (const auto carried = simFirmwareVersion(flash_.data(), flash_.size()))
            version = *carried;
        instrument.setVersion(version);
        instrument.setBoard(normalBoard_);
    }
    instrument.setSilent(false);
    mode_ = Mode::Normal;
}

bool Bootloader::handle(Instrument& instrument, const Json& message, std::string_view) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // While restarting, every message is swallowed unanswered. The first one after the silence
    // completes the restart and is then handled in the new mode.
    if (mode_ == Mode::Restarting) {
        if (now < restartDone_)
            return true; // restarting: nothing is heard
        finishRestartLocked(instrument, now);
    }

    long long m = -1;
    integer(message, "M", m);
    const bool inBootloader = instrument.config().board == Board;
    auto restart = [&](bool toBootloader) {
        toBootloader_ = toBootloader;
        mode_ = Mode::Restarting;
        restartDone_ = now + config_.restartSilence;
        ++restarts_;
        instrument.setSilent(true);
    };

    // Outside the bootloader only a Set of RunState to 10 is taken. Everything else goes on to the
    // instrument.
    if (!inBootloader) {
        long long p = -1, c = -1;
        if (m == MessageClass::Set && integer(message, "P", p) && p == ParamCode::RunState &&
            integer(message, "C", c) && c == RestartRunState) {
            normalBoard_ = instrument.config().board;
            restart(true);
            return true;
        }
        return false;
    }

    switch (m) {
    case MessageClass::Query: {
        long long p = -1;
        // Only identity queries pass through to the instrument; other queries are swallowed.
        return !(integer(message, "P", p) && p == ParamCode::Identity);
    }
    case MessageClass::Heartbeat:
        return false;
    case EraseMessage:
        erased_ = true;
        flash_.clear();
        nextBlock_ = 0;
        ++erases_;
        if (!config_.ignoreErase)
            instrument.emit(dumpCompact(Json{{"M0", EraseMessage}}));
        return true;
    case WriteMessage: {
        ++blockWrites_;
        long long index = -1, checksum = -1;
        const auto data = message.find("C");
        std::vector<std::uint8_t> bytes;
        const bool indexed =
            integer(message, "P", index); // the reply names the block even when it is refused
        // A block is valid when it has an index of 0 or more, a checksum, and base64 text decoding
        // to 1 ... 60 bytes whose sum equals the checksum. For example, bytes 1, 2, 3 need "CK" 6.
        // Writes before any erase are refused.
        bool ok = erased_ && indexed && index >= 0 && integer(message, "CK", checksum) &&
                  data != message.end() && data->is_string() &&
                  decodeBase64(data->get_ref<const std::string&>(), bytes) && !bytes.empty() &&
                  bytes.size() <= MaxBlock;
        if (ok) {
            long long sum = 0;
            for (const auto b : bytes)
                sum += b;
            ok = sum == checksum;
        }
        // Block nextBlock_ is appended. Block nextBlock_ - 1 is acknowledged again without being
        // written twice, and any other index is refused. E.g. after blocks 0 and 1, a repeated 1
        // is acked and 3 is refused.
        if (ok && index == nextBlock_) {
            flash_.insert(flash_.end(), bytes.begin(), bytes.end());
            ++nextBlock_;
        } else if (!(ok && index == nextBlock_ - 1)) { // the previous block again: its ack was lost
            ok = false;
        }
        if (!ok) {
            ++badBlocks_;
            // A refused block is answered with the index as sent, or -1 when "P" was missing.
            instrument.emit(blockReply(index, 1));
            return true;
        }
        // The acknowledgement faults apply only to accepted blocks and in this order. So the
        // dropAcks counter is spent only on acknowledgements the earlier two let through.
        if (config_.dropAckOfBlock && *config_.dropAckOfBlock == index)
            return true;
        if (config_.holdAckOfBlock && *config_.holdAckOfBlock == index && !ackReleased_) {
            heldFor_ = &instrument;
            heldAck_ = index; // a repeat of the block while held is held with it
            return true;
        }
        if (config_.dropAcks > 0) {
            --config_.dropAcks;
            return true;
        }
        instrument.emit(blockReply(index, 0));
        return true;
    }
    case FinishMessage:
        if (!config_.stuck) {
            restart(false);
            if (rebootHook_)
                rebootHook_();
        }
        return true;
    default:
        return true; // the bootloader knows nothing else
    }
}

} // namespace scope::sim
