#pragma once
// One logger per name ("market::quote", "market::kline", ...): written to
// standard error at level info, registered with spdlog once, and the same
// object for every caller.

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace market {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

}  // namespace market
