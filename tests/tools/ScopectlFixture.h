#pragma once

// The fixture of the scopectl black-box tests: a folder of the test's own with a deployment file
// that lists no extra serial ports (SCOPE_DEPLOYMENT points at it), and a simulated instrument
// on a pseudo-terminal inside that folder on request.

#include "sim/PtyServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace scope::test {

class ScopectlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() / ("scopectl-" + std::to_string(::getpid()) + "-" +
                                                         info->test_suite_name() + "-" + info->name());
        std::filesystem::create_directories(dir_);
        const auto ini = dir_ / "deployment.ini";
        std::ofstream(ini) << "[Serial]\nExtraPorts=\n";
        ::setenv("SCOPE_DEPLOYMENT", ini.c_str(), 1);
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Serves the instrument; returns its port.
    std::string serve(sim::InstrumentConfig config) {
        instrument_ = std::make_shared<sim::Instrument>(std::move(config));
        server_ =
            std::make_unique<sim::PtyServer>(instrument_, sim::PtyOptions{(dir_ / "ttyScope").string()});
        std::string error;
        EXPECT_TRUE(server_->start(&error)) << error;
        return server_->portPath();
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    std::shared_ptr<sim::Instrument> instrument_;
    std::unique_ptr<sim::PtyServer> server_;
};

} // namespace scope::test
