#pragma once
// Generated market data for demonstrations: `fake-data-server --demo` points
// the Eastmoney quote and history hosts at it (demo_market_service.cpp).

#include <map>
#include <string>

#include "fakes/http_fake.hpp"

namespace tavelund::fakes {

// The settings that send quotes and K-lines to the demo service of the fake
// at `base_url`.
std::map<std::string, std::string> demo_market_settings(const std::string& base_url);

}  // namespace tavelund::fakes
