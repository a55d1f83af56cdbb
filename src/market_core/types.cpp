/*
 * Turns JSON into asset keys and back. Each record type supplies a list of field rules, and
 * `read_record` runs them over an object or a positional array; nested records are read by rules
 * that call the next reader down. Inside the helpers an error is a plain text, empty on success,
 * and the public readers wrap it into a `Result`. The first error ends the reading, and its text
 * passes up unchanged.
 */
#include "market_core/types.hpp"

#include "market_core/json_record.hpp"

#include <functional>

namespace market {
namespace {

using Json = nlohmann::json;

std::string invalid_type(const Json& found, const std::string& expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + expected;
}

// Reads one record from an object (by key) or an array (by position).
// Each field reader gets the value (or nullptr when absent) and returns an
// error text, empty on success.
struct FieldRule {
  // The order of the rules matters twice: it is the position of each field in the array form and
  // the order in which errors are reported.
  const char* key;
  bool required;
  std::function<std::string(const Json*)> read;
};

// The readers write straight into the caller's record, so after an error that record may be half
// filled; the public readers then drop it and return only the text.
std::string read_record(const Json& value, const std::string& struct_name,
                        const std::vector<FieldRule>& fields) {
  const std::string expected = "struct " + struct_name;
  if (value.is_array()) {
    // Optional fields count too: an asset key without a venue still needs six elements, with null
    // in the fourth place.
    if (value.size() != fields.size()) {
      return "invalid length " + std::to_string(value.size()) + ", expected " + expected +
             " with " + std::to_string(fields.size()) + " elements";
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto error = fields[i].read(&value[i]); !error.empty()) return error;
    }
    return {};
  }
  if (!value.is_object()) return invalid_type(value, expected);
  // Present fields first (a wrong value is reported before a missing key),
  // then the missing required ones, in field order.
  for (const auto& field : fields) {
    // For {"market": 5} this pass answers "invalid type: integer `5`, expected a string", although
    // `symbol` and other keys are missing as well.
    const auto it = value.find(field.key);
    if (it == value.end()) continue;
    if (auto error = field.read(&*it); !error.empty()) return error;
  }
  for (const auto& field : fields) {
    if (value.find(field.key) != value.end()) continue;
    if (field.required) return std::string("missing field `") + field.key + "`";
    // Only optional fields get here, so the reader of a required field is never given nullptr and
    // may dereference its argument unchecked.
    field.read(nullptr);
  }
  return {};
}

// The rule keeps a reference to `out`, so the record being filled must outlive it. JSON null is
// refused here like any other value that is not a string.
FieldRule text_field(const char* key, std::string& out) {
  return {key, true, [&out](const Json* v) -> std::string {
            if (!v->is_string()) return invalid_type(*v, "a string");
            out = v->get<std::string>();
            return {};
          }};
}

FieldRule optional_text_field(const char* key, std::optional<std::string>& out) {
  return {key, false, [&out](const Json* v) -> std::string {
            // A missing key arrives as nullptr and an explicit null as a JSON null; both leave the
            // optional empty.
            if (v == nullptr || v->is_null()) {
              out.reset();
              return {};
            }
            if (!v->is_string()) return invalid_type(*v, "a string");
            out = v->get<std::string>();
            return {};
          }};
}

std::string shortest_number_text(const Json& v) {
  std::string text = v.dump();
  return text;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + shortest_number_text(value) + "`";
    case Json::value_t::string:
      // `dump` adds the quotes and escapes, so the text x is named as string "x".
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached by the library's binary and discarded kinds, which have no JSON notation of their
    // own.
    default:
      return "bytes";
  }
}

base::Result<TencentProviderIds> read_tencent_provider_ids(const Json& value) {
  TencentProviderIds ids;
  auto error = read_record(value, "TencentProviderIds",
                           {text_field("quote", ids.quote), text_field("kline", ids.kline)});
  if (!error.empty()) return base::Result<TencentProviderIds>::fail(std::move(error));
  return base::Result<TencentProviderIds>::ok(std::move(ids));
}

base::Result<ProviderIds> read_provider_ids(const Json& value) {
  ProviderIds ids;
  // Null means no Tencent ids, but an object must be complete: {"quote": "sh600519"} fails with
  // "missing field `kline`", and the text does not say that the key belongs to `tencent`.
  FieldRule tencent{"tencent", false, [&ids](const Json* v) -> std::string {
                      if (v == nullptr || v->is_null()) {
                        ids.tencent.reset();
                        return {};
                      }
                      auto read = read_tencent_provider_ids(*v);
                      if (!read) return read.error();
                      ids.tencent = std::move(read).value();
                      return {};
                    }};
  auto error = read_record(value, "ProviderIds",
                           {text_field("eastmoney", ids.eastmoney), std::move(tencent),
                            optional_text_field("sina", ids.sina)});
  if (!error.empty()) return base::Result<ProviderIds>::fail(std::move(error));
  return base::Result<ProviderIds>::ok(std::move(ids));
}

base::Result<AssetKey> read_asset_key(const Json& value) {
  AssetKey asset;
  // The field is required, so `v` is set. A JSON null goes on to `read_provider_ids`, which
  // refuses it with "invalid type: null, expected struct ProviderIds".
  FieldRule provider_ids{"providerIds", true, [&asset](const Json* v) -> std::string {
                           auto read = read_provider_ids(*v);
                           if (!read) return read.error();
                           asset.provider_ids = std::move(read).value();
                           return {};
                         }};
  auto error = read_record(
      value, "AssetKey",
      {text_field("market", asset.market), text_field("symbol", asset.symbol),
       text_field("instrumentType", asset.instrument_type), optional_text_field("venue", asset.venue),
       text_field("currency", asset.currency), std::move(provider_ids)});
  if (!error.empty()) return base::Result<AssetKey>::fail(std::move(error));
  return base::Result<AssetKey>::ok(std::move(asset));
}

// All or nothing: one bad item refuses the whole list, with that item's text and no index. An
// empty array gives an empty list.
base::Result<std::vector<AssetKey>> read_asset_keys(const Json& value) {
  if (!value.is_array()) {
    return base::Result<std::vector<AssetKey>>::fail(invalid_type(value, "a sequence"));
  }
  std::vector<AssetKey> assets;
  assets.reserve(value.size());
  for (const auto& item : value) {
    auto read = read_asset_key(item);
    if (!read) return base::Result<std::vector<AssetKey>>::fail(read.error());
    assets.push_back(std::move(read).value());
  }
  return base::Result<std::vector<AssetKey>>::ok(std::move(assets));
}

// The ordered JSON type keeps keys in the order they are first assigned, so the order of these
// lines is the order in the output. The keys must stay equal to those in the field rules, or a
// written record can't be read back.
void to_json(nlohmann::ordered_json& out, const TencentProviderIds& ids) {
  out["quote"] = ids.quote;
  out["kline"] = ids.kline;
}

void to_json(nlohmann::ordered_json& out, const ProviderIds& ids) {
  out["eastmoney"] = ids.eastmoney;
  out["tencent"] = or_null(ids.tencent);
  out["sina"] = or_null(ids.sina);
}

void to_json(nlohmann::ordered_json& out, const AssetKey& asset) {
  out["market"] = asset.market;
  out["symbol"] = asset.symbol;
  out["instrumentType"] = asset.instrument_type;
  out["venue"] = or_null(asset.venue);
  out["currency"] = asset.currency;
  // This assignment converts through the `ProviderIds` overload above, which the library finds by
  // argument type.
  out["providerIds"] = asset.provider_ids;
}

}  // namespace market
