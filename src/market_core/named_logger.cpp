/*
 * Finds a logger by name or creates it on first use, holding one lock over lookup and registration
 * so that concurrent callers share one object.
 */
#include "market_core/named_logger.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace market {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
  created->set_level(spdlog::level::info);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Code registering with spdlog directly skips this mutex, so the name can appear after the
    // lookup.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return created;
}

}  // namespace market
