// scopectl csv-info FILE: reads a recording as the playback does and prints one JSON object with
// its channel, interval, scale, number of points and up to ten first values in screen units; on
// failure the reader's own text on stderr.

#include "CommandRegistry.h"
#include "record/PlaybackChannel.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

int runCsvInfo(const CommandArgs& args) {
    if (args.size() != 1 || args[0].rfind("--", 0) == 0) {
        std::cerr << "usage: scopectl csv-info FILE\n";
        return 2;
    }
    scope::PlaybackChannel pb;
    std::string error;
    if (!scope::readCsv(pb, args[0], &error)) {
        std::cerr << error << '\n';
        return 1;
    }
    nlohmann::ordered_json out;
    out["channel"] = pb.columnName;
    out["intervalUs"] = pb.intervalUs;
    out["mvPerDiv"] = pb.millivoltsPerDiv;
    out["points"] = pb.samples.size();
    auto first = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < pb.samples.size() && i < 10; ++i)
        first.push_back(pb.samples[i]);
    out["first"] = std::move(first);
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return 0;
}

const RegisterCommand registration{
    {"csv-info", "csv-info FILE", "read a recording and print its channel, interval, scale and points", &runCsvInfo}};

} // namespace

} // namespace scopectl
