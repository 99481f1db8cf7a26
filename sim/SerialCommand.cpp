// scope-sim serial: an instrument behind a pseudo-terminal. Prints "serial: <slave path>".

#include "sim/FirmwareSimOptions.h"
#include "sim/InstrumentOptions.h"
#include "sim/PtyServer.h"
#include "sim/SimCommand.h"

namespace scope::sim {

namespace {

// Wraps a PtyServer so main can stop it as a SimService; the server keeps a shared reference to
// the instrument.
class SerialService : public SimService {
public:
    SerialService(std::shared_ptr<Instrument> instrument, PtyOptions options)
        : server_(std::move(instrument), std::move(options)) {}
    bool start(std::string& error) { return server_.start(&error); }
    std::string slavePath() const { return server_.slavePath(); }
    void stop() override { server_.stop(); }

private:
    PtyServer server_;
};

std::unique_ptr<SimService> startSerial(const std::vector<std::string>& args, std::ostream& out,
                                        std::string& error) {
    // Options are consumed in three passes: instrument options first, then bootloader options from
    // what remains, and after that only --link may be left; anything else is an error.
    InstrumentConfig config;
    std::vector<std::string> rest;
    if (!parseInstrumentOptions(args, config, rest, error))
        return nullptr;
    BootloaderConfig boot;
    if (!takeBootloaderOptions(rest, boot, error))
        return nullptr;
    PtyOptions options;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--link" && i + 1 < rest.size()) {
            options.linkPath = rest[++i];
        } else if (rest[i].starts_with("--link=")) {
            // 7 is the length of "--link=", so "--link=PATH" keeps "PATH".
            options.linkPath = rest[i].substr(7);
        } else {
            error = "serial: unknown option " + rest[i];
            return nullptr;
        }
    }
    // The instrument is shared because the PtyServer holds it too, and the bootloader is added
    // before serving starts.
    auto instrument = std::make_shared<Instrument>(std::move(config));
    instrument->addExtension(std::make_shared<Bootloader>(boot)); // every instrument has one
    auto service = std::make_unique<SerialService>(instrument, options);
    if (!service->start(error)) {
        // PtyServer's reason gets the command's prefix, as the other errors of this command do.
        error = "serial: " + error;
        return nullptr;
    }
    out << "serial: " << service->slavePath() << std::endl; // flushed: scripts wait for this line
    return service;
}

} // namespace

SimCommand serialCommand() {
    return {"serial", "an instrument on a pseudo-terminal (a USB virtual COM port)",
            "    --link PATH            keep a symlink to the port at PATH\n"
            "    (and the bootloader options)\n",
            &startSerial};
}

} // namespace scope::sim
