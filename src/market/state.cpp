#include "market/state.hpp"

#include "app_config/settings.hpp"

namespace market {

struct MarketState {};

std::shared_ptr<MarketState> make_market_state(const app_config::Settings&) {
  return std::make_shared<MarketState>();
}

}  // namespace market
