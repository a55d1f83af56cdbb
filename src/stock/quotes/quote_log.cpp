/*
 * Provides one shared stderr logger, built at the first call and reusing any logger already
 * registered under its name.
 */
#include "stock/quotes/quote_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace stock {

std::shared_ptr<spdlog::logger> quote_logger() {
  // A static local is initialised once, even when several threads call first together.
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto existing = spdlog::get("market::quote")) return existing;
    auto created = std::make_shared<spdlog::logger>("market::quote",
                                                    std::make_shared<spdlog::sinks::stderr_sink_mt>());
    created->set_level(spdlog::level::info);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      // Registering throws if the name was taken since the lookup above; the registered logger
      // then wins.
      if (auto existing = spdlog::get("market::quote")) return existing;
    }
    return created;
  }();
  return logger;
}

}  // namespace stock
