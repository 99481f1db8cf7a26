// The sigrok session reader (zip, metadata, chunks) on arbitrary bytes (the checks of every
// recording reader); deflated chunks may hold far more samples than the input has bytes.

#include "SignalReaderFuzz.h"
#include "interop/SigrokSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkSignalReader(data, size, scope::interop::readSigrokSession,
                               scope::interop::sigrokChannelNames, 0);
    return 0;
}
