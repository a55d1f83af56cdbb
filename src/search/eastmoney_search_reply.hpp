#pragma once
// Reading the Eastmoney search-suggestion reply. Listed keys are checked
// strictly (a listed key present twice, or of the wrong JSON type, refuses the
// whole reply); keys that are not listed are ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace market {

struct SuggestItem {
  std::string code;
  std::string name;
  std::optional<std::string> pinyin;
  std::optional<std::string> classify;
  std::optional<std::string> quote_id;
  std::optional<std::string> security_type_name;
  std::optional<std::string> security_type;
  std::optional<std::string> type_us;
  std::optional<std::string> jys;
};

struct SuggestReply {
  std::vector<SuggestItem> items;  // QuotationCodeTable.Data; empty when absent or null
  std::string error;               // set when the body is not a valid reply
  bool ok() const { return error.empty(); }
};

SuggestReply parse_suggest_reply(std::string_view body);

}  // namespace market
