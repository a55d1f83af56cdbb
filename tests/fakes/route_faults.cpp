/*
 * Converts a JSON fault object to a RouteOverride and back. Reading checks each member before
 * storing it and throws at the first bad one, so the caller gets a complete override or none.
 * Writing uses the same member names and leaves out fields that are not set.
 */
#include "fakes/route_faults.hpp"

#include <stdexcept>

namespace tavelund::fakes {
namespace {

// The number must be stored as an integer: 300 gives 300 ms, while -1, 0.5, 300.0 and "300" throw.
// The key only serves the message.
std::chrono::milliseconds millis(const nlohmann::json& value, const char* key) {
  if (!value.is_number_integer() || value.get<long long>() < 0) {
    throw std::runtime_error(std::string("fault member ") + key + " must be a whole number of milliseconds");
  }
  return std::chrono::milliseconds(value.get<long long>());
}

std::size_t bytes(const nlohmann::json& value, const char* key) {
  // The sign is checked before the cast, which would turn -1 into a huge size.
  if (!value.is_number_integer() || value.get<long long>() < 0) {
    throw std::runtime_error(std::string("fault member ") + key + " must be a whole number of bytes");
  }
  return static_cast<std::size_t>(value.get<long long>());
}

}  // namespace

RouteOverride route_fault_from_json(const nlohmann::json& fault) {
  if (!fault.is_object()) throw std::runtime_error("a fault is a JSON object");
  // An empty object is valid and returns this default override.
  RouteOverride out;
  for (const auto& [key, value] : fault.items()) {
    if (key == "status") {
      if (!value.is_number_integer() || value.get<int>() < 100 || value.get<int>() > 599) {
        throw std::runtime_error("fault member status must be an HTTP status");
      }
      out.status = value.get<int>();
    } else if (key == "body") {
      if (!value.is_string()) throw std::runtime_error("fault member body must be a text");
      out.body = value.get<std::string>();
    } else if (key == "headers") {
      if (!value.is_object()) throw std::runtime_error("fault member headers must be an object of texts");
      for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) throw std::runtime_error("fault member headers must be an object of texts");
        out.headers.emplace_back(name, text.get<std::string>());
      }
    } else if (key == "delayMs") {
      out.delay_before_headers = millis(value, "delayMs");
    } else if (key == "stallMs") {
      out.stall_after_headers = millis(value, "stallMs");
    } else if (key == "drop") {
      // Comparing with a text is false for a value of another kind, so a number or null ends in
      // the throw too.
      if (value == "reset") out.drop = Drop::Reset;
      else if (value == "close") out.drop = Drop::Close;
      else throw std::runtime_error("fault member drop must be \"reset\" or \"close\"");
    } else if (key == "chunked") {
      out.chunked = bytes(value, "chunked");
    } else if (key == "truncate") {
      out.truncate_after = bytes(value, "truncate");
    } else {
      // A misspelt member stops the load here instead of leaving a route without its fault.
      throw std::runtime_error("unknown fault member " + key);
    }
  }
  return out;
}

nlohmann::json route_fault_to_json(const RouteOverride& fault) {
  nlohmann::json out = nlohmann::json::object();
  if (fault.status) out["status"] = *fault.status;
  if (fault.body) out["body"] = *fault.body;
  if (!fault.headers.empty()) {
    out["headers"] = nlohmann::json::object();
    for (const auto& [name, value] : fault.headers) out["headers"][name] = value;
  }
  // A zero delay is left out, but a zero stall is kept because its optional is set: {"delayMs": 0}
  // comes back as {}, {"stallMs": 0} unchanged.
  if (fault.delay_before_headers.count() > 0) out["delayMs"] = fault.delay_before_headers.count();
  if (fault.stall_after_headers) out["stallMs"] = fault.stall_after_headers->count();
  if (fault.drop != Drop::None) out["drop"] = fault.drop == Drop::Reset ? "reset" : "close";
  if (fault.chunked) out["chunked"] = *fault.chunked;
  if (fault.truncate_after) out["truncate"] = *fault.truncate_after;
  return out;
}

}  // namespace tavelund::fakes
