#pragma once
// Faults of a route as JSON, the one form the route files' "fault" member
// and the control route POST /_fake/faults share:
//
//   {"status": 503, "body": "...", "headers": {"Retry-After": "1"},
//    "delayMs": 2000, "stallMs": 300, "drop": "reset" | "close",
//    "chunked": 4096, "truncate": 100}

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/http_fake.hpp"

namespace tavelund::fakes {

// Throws std::runtime_error naming the member for an unknown member or a
// value of the wrong kind.
RouteOverride route_fault_from_json(const nlohmann::json& fault);
nlohmann::json route_fault_to_json(const RouteOverride& fault);

}  // namespace tavelund::fakes
