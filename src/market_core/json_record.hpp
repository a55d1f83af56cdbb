#pragma once
// How a reply record becomes JSON. Each record type has
//   void to_json(nlohmann::ordered_json& out, const Record& record);
// beside it, writing its keys in wire order; nlohmann finds it by argument
// lookup, so `ordered_json(record)`, a record member and a vector of records
// all convert by themselves. An absent optional value is null, never left out.

#include <optional>

#include <nlohmann/json.hpp>

namespace market {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace market
