#pragma once

#include "interop/Zip.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace scope::interop {

// An archive built by ZipWriter in memory, every entry packed the same way.
inline std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries,
                         ZipPacking packing) {
    ZipWriter w = ZipWriter::inMemory();
    for (const auto& [name, data] : entries)
        EXPECT_TRUE(w.add(name, data.data(), data.size(), packing));
    std::string out;
    EXPECT_TRUE(w.finish(out));
    return out;
}

} // namespace scope::interop
