/*
 * Parses the suggestion service's JSON reply into SuggestItem records, or into one error text.
 * StrictSax sits between the parser and the document builder, tracks where in the document each
 * event falls, and stops on a repeated key that matters. Once the document is built,
 * parse_suggest_reply walks from QuotationCodeTable to Data to the elements and checks the type of
 * each value it reads. A missing or null table or list is an empty success, while a value of the
 * wrong type fails the whole reply.
 */
#include "search/eastmoney_search_reply.hpp"

#include "market_core/charset.hpp"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "framework/json_depth.hpp"

namespace market {
namespace {

using json = nlohmann::json;

// Place of an open object or array on the path from root object to table, Data array and item.
// Whatever lies off that path is Other, where duplicate keys are not checked.
enum class Frame { Root, Table, DataArray, Item, Other };

// Lists the keys that are read later at each place. A field newly read from an item must be added
// here too, or a repeat of it goes unnoticed.
bool is_listed(Frame frame, const std::string& key) {
  static const std::array<const char*, 9> item_keys = {
      "Code", "Name", "PinYin", "Classify", "QuoteID", "SecurityTypeName", "SecurityType", "TypeUS", "JYS"};
  switch (frame) {
    case Frame::Root: return key == "QuotationCodeTable";
    case Frame::Table: return key == "Data";
    case Frame::Item:
      for (const char* k : item_keys) {
        if (key == k) return true;
      }
      return false;
    default: return false;
  }
}

// Builds the document with the reader of all outside JSON (its nesting
// limit included), and refuses a listed key that appears twice in the same
// record (the document would keep only the last).
class StrictSax {
 public:
  StrictSax(json& root, const framework::json_reader::ScreenedText& text) : dom_(root, text) {}

  // Scalars open no frame, so these events go straight to the builder.
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }

  // The new object's place follows from its parent frame and the key last seen there. An object
  // inside an array nested in Data is Other, because its parent is not the DataArray itself.
  bool start_object(std::size_t n) {
    Frame kind = Frame::Other;
    if (frames_.empty()) {
      kind = Frame::Root;
    } else if (frames_.back().kind == Frame::Root && frames_.back().key == "QuotationCodeTable") {
      kind = Frame::Table;
    } else if (frames_.back().kind == Frame::DataArray) {
      kind = Frame::Item;
    }
    frames_.push_back({kind, {}, {}});
    return dom_.start_object(n);
  }
  bool key(json::string_t& k) {
    auto& top = frames_.back();
    // Unlisted keys stop at the first test and are not stored. For a second "Code" in one item
    // insert reports false, and returning false ends the parse.
    if (is_listed(top.kind, k) && !top.seen.insert(k).second) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    // Remembered for the start of an object or array that may follow as this key's value.
    top.key = k;
    return dom_.key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    // Data counts only directly under the table; the same key elsewhere opens an Other frame.
    const bool data = !frames_.empty() && frames_.back().kind == Frame::Table && frames_.back().key == "Data";
    frames_.push_back({data ? Frame::DataArray : Frame::Other, {}, {}});
    return dom_.start_array(n);
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error_ = message_text(ex.what());  // it quotes the reply's bytes
    return dom_.parse_error(pos, token, ex);
  }

  // The nesting limit takes precedence over a recorded message. The text is static because the
  // method returns a reference.
  const std::string& error() const {
    static const std::string too_deep =
        "nested deeper than " + std::to_string(framework::kMaxJsonDepth) + " levels";
    return dom_.too_deep() ? too_deep : error_;
  }

 private:
  // One entry per open object or array, pushed at its start and popped at its end; seen holds only
  // listed keys, and a new object starts with none.
  struct State {
    Frame kind;
    std::set<std::string> seen;
    std::string key;
  };
  framework::json_reader::DomBuilder<json> dom_;
  std::vector<State> frames_;
  std::string error_;
};

// Scalars are shown with their value, arrays and objects by kind only, which keeps a large
// container out of the message.
std::string type_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// A Code of 5 gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& v, const std::string& expected) {
  return "invalid type: " + type_text(v) + ", expected " + expected;
}

// A listed optional text: absent or null is none, a string its value.
bool read_optional(const json& obj, const char* key, std::optional<std::string>& out, std::string& error) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = invalid_type(*it, "a string");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// Unlike read_optional, an absent key is an error, and so is null, since it is not a string. An
// empty string is accepted.
bool read_required(const json& obj, const char* key, std::string& out, std::string& error) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    error = std::string("missing field `") + key + "`";
    return false;
  }
  if (!it->is_string()) {
    error = invalid_type(*it, "a string");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace

SuggestReply parse_suggest_reply(std::string_view body) {
  SuggestReply reply;
  json root;
  const framework::json_reader::ScreenedText text(body);
  StrictSax sax(root, text);
  if (!framework::json_reader::sax_parse<json>(text, sax)) {
    // The parse can stop without a recorded message, so a general text keeps the error from being
    // empty.
    reply.error = sax.error().empty() ? "invalid JSON" : sax.error();
    return reply;
  }
  if (!root.is_object()) {
    reply.error = invalid_type(root, "struct SuggestResponse");
    return reply;
  }
  const auto table = root.find("QuotationCodeTable");
  // The reply goes back without items and without an error, which the search treats as nothing
  // found.
  if (table == root.end() || table->is_null()) return reply;
  if (!table->is_object()) {
    reply.error = invalid_type(*table, "struct QuotationCodeTable");
    return reply;
  }
  const auto data = table->find("Data");
  if (data == table->end() || data->is_null()) return reply;
  if (!data->is_array()) {
    reply.error = invalid_type(*data, "a sequence");
    return reply;
  }
  for (const auto& element : *data) {
    if (!element.is_object()) {
      reply.error = invalid_type(element, "struct SuggestItem");
      // One bad element discards the items already read, so a failed reply never carries a partial
      // list.
      reply.items.clear();
      return reply;
    }
    SuggestItem item;
    std::string error;
    // The chain stops at the first field that fails, so error describes that one.
    const bool ok = read_required(element, "Code", item.code, error) &&
                    read_required(element, "Name", item.name, error) &&
                    read_optional(element, "PinYin", item.pinyin, error) &&
                    read_optional(element, "Classify", item.classify, error) &&
                    read_optional(element, "QuoteID", item.quote_id, error) &&
                    read_optional(element, "SecurityTypeName", item.security_type_name, error) &&
                    read_optional(element, "SecurityType", item.security_type, error) &&
                    read_optional(element, "TypeUS", item.type_us, error) &&
                    read_optional(element, "JYS", item.jys, error);
    if (!ok) {
      reply.error = error;
      reply.items.clear();
      return reply;
    }
    reply.items.push_back(std::move(item));
  }
  return reply;
}

}  // namespace market
