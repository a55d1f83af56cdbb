/*
 * Builds the shared market state, whose two HTTP clients, "general" and "quote", are each set up
 * by an options function from the same settings.
 */
#include "market/state.hpp"

namespace market {
namespace {

HttpClientOptions general_options(const app_config::Settings& settings) {
  HttpClientOptions options;
  options.name = "general";
  options.user_agent = std::string(kUserAgent);
  options.idle_timeout = std::chrono::seconds(90);
  options.tcp_keepalive = std::chrono::seconds(15);
  options.ca_file = settings.get("tls.ca_file", "");
  return options;
}

HttpClientOptions quote_options(const app_config::Settings& settings) {
  HttpClientOptions options;
  options.name = "quote";
  options.user_agent = std::string(kUserAgent);
  // Set for the quote client alone; the general client keeps the default connect timeout of
  // HttpClientOptions.
  options.connect_timeout = std::chrono::milliseconds(800);
  options.idle_timeout = std::chrono::seconds(90);
  options.tcp_keepalive = std::chrono::seconds(30);
  options.ca_file = settings.get("tls.ca_file", "");
  return options;
}

}  // namespace

// Both clients are configured from the parameter, not the settings member, so they do not depend
// on that member being initialized first.
MarketState::MarketState(const app_config::Settings& settings_in)
    : general_client(general_options(settings_in)),
      quote_client(quote_options(settings_in)),
      settings(settings_in) {}

std::shared_ptr<MarketState> make_market_state(const app_config::Settings& settings) {
  return std::make_shared<MarketState>(settings);
}

}  // namespace market
