/*
 * Hands out one shared logger, made by the first call and reused afterwards.
 */
#include "quotes/quote_log.hpp"

#include "market_core/named_logger.hpp"

#include <spdlog/spdlog.h>

namespace quotes {

std::shared_ptr<spdlog::logger> quote_logger() {
  static const auto logger = market::named_logger("market::quote");
  return logger;
}

}  // namespace quotes
