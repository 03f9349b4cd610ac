// quarvel-vexo's start-up steps before the SoC, as the program takes them from its options, with
// what they say on standard error dropped.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frontend-vexo/Startup.h"

inline std::optional<PreparedDevice> PrepareDeviceQuietly(const std::string& image,
                                                          std::optional<std::string> sd = std::nullopt,
                                                          std::optional<std::string> nand = std::nullopt) {
    Options options;
    options.image = image;
    options.sd = std::move(sd);
    options.nand = std::move(nand);
    testing::internal::CaptureStderr();
    std::optional<PreparedDevice> prepared = PrepareDevice(options);
    testing::internal::GetCapturedStderr();
    return prepared;
}
