#pragma once
// The structured log target of the quote road: events with key=value fields.

#include <memory>

namespace spdlog {
class logger;
}

namespace quotes {

// The `market::quote` logger (created on first use, writing to stderr).
std::shared_ptr<spdlog::logger> quote_logger();

}  // namespace quotes
