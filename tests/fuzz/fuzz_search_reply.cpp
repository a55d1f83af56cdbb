// The search-suggestion reply, read and classified into candidates.
#include "fuzz_support.hpp"
#include "search/search_candidate.hpp"
#include "search/eastmoney_search.hpp"
#include "search/eastmoney_search_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The raw text goes in without parse_json(), so malformed input reaches the reader too and must
  // come back as an error.
  const auto reply = market::parse_suggest_reply(fuzz::text_of(data, size));
  if (!reply.ok()) {
    fuzz::must_encode(nlohmann::json(reply.error));
    return 0;
  }
  const std::vector<std::string> markets = {"sh", "sz", "bj", "hk", "us"};
  // Reads one reply twice, with 20 and five markets, then with 1 and no market list.
  fuzz::must_encode(nlohmann::ordered_json(market::parse_candidates(reply, 20, markets)));
  fuzz::must_encode(nlohmann::ordered_json(market::parse_candidates(reply, 1, std::nullopt)));
  return 0;
}
