// The WAV reader on arbitrary bytes (the checks of every recording reader).

#include "SignalReaderFuzz.h"
#include "interop/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkSignalReader(data, size, scope::interop::readWav, scope::interop::wavChannelNames, 1);
    return 0;
}
