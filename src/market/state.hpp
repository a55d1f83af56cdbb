#pragma once
// The shared market state: owned by the application for its whole life and
// borrowed by every quote and market command.

#include <memory>

namespace app_config {
struct Settings;
}

namespace market {

struct MarketState;

// Builds the market state from the settings. Throws std::runtime_error when it
// cannot be built; start-up treats that as fatal.
std::shared_ptr<MarketState> make_market_state(const app_config::Settings& settings);

}  // namespace market
