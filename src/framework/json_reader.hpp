#pragma once
// The reader behind framework/json_depth.hpp: one pass over a JSON text from
// outside that refuses deep nesting as it goes and builds the value in time
// linear in the text, also for an insertion-ordered object of many keys
// (the library's own ordered object finds each key by a linear search).
//
// Before that pass a screen makes readable two kinds of valid JSON that the
// library's reader refuses: a number beyond the range of a double (read as
// an infinity of its sign, which a reply writes as null) and an escaped lone
// surrogate (read as U+FFFD, as malformed text is everywhere else).

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

inline constexpr std::size_t kMaxJsonDepth = 256;

namespace json_reader {

// A number of the text, counted in order from 0, that lies beyond the range
// of a double.
struct Infinity {
  std::size_t ordinal = 0;
  bool negative = false;
};

inline bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    if (!is_hex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
inline bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return false;
  if (t[i++] != '0') {
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    if (++i >= t.size() || !is_digit(t[i])) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    if (++i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !is_digit(t[i])) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  return i == t.size();
}

// Whether a number token that from_chars found out of range is too large
// rather than too small: the power of ten of its first significant digit
// plus its exponent is positive.
inline bool too_large(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  const std::size_t int_begin = i;
  while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
  const std::size_t int_end = i;
  std::optional<long long> lead;  // power of ten of the first non-zero digit
  for (std::size_t k = int_begin; k < int_end && !lead; ++k) {
    if (token[k] != '0') lead = static_cast<long long>(int_end - k) - 1;
  }
  if (i < token.size() && token[i] == '.') {
    for (long long place = 1; ++i < token.size() && token[i] >= '0' && token[i] <= '9'; ++place) {
      if (!lead && token[i] != '0') lead = -place;
    }
  }
  if (!lead) return false;
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return *lead + exponent > 0;
}

// The text as the library's reader can take it: the original, or a copy of
// the same length with the two kinds above rewritten in place ("\uFFFD" for
// a lone surrogate escape, "0" and blanks for a number out of range).
class ScreenedText {
 public:
  explicit ScreenedText(std::string_view text) : original_(text) { screen(); }

  std::string_view text() const { return copy_ ? std::string_view(*copy_) : original_; }
  const std::vector<Infinity>& infinities() const { return infinities_; }

 private:
  char* writable() {
    if (!copy_) copy_.emplace(original_);
    return copy_->data();
  }

  void screen() {
    const std::string_view s = original_;
    std::size_t ordinal = 0;
    for (std::size_t i = 0; i < s.size();) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(i + 1);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::size_t end = i + 1;
        while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.' || s[end] == 'e' ||
                                  s[end] == 'E' || s[end] == '+' || s[end] == '-')) {
          ++end;
        }
        screen_number(i, end, ordinal++);
        i = end;
      } else {
        ++i;
      }
    }
  }

  // From just after an opening quote to just after the closing one.
  std::size_t skip_string(std::size_t i) {
    const std::string_view s = original_;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') return i + 1;
      if (c != '\\') {
        ++i;
        continue;
      }
      if (i + 1 < s.size() && s[i + 1] == 'u') {
        const int unit = hex4(s, i + 2);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
          const int low = hex4(s, i + 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
            continue;
          }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          char* out = writable();
          for (std::size_t k = 0; k < 4; ++k) out[i + 2 + k] = "FFFD"[k];
        }
        i += unit >= 0 ? 6 : 2;
        continue;
      }
      i += 2;
    }
    return i;
  }

  void screen_number(std::size_t begin, std::size_t end, std::size_t ordinal) {
    const std::string_view token = original_.substr(begin, end - begin);
    // Only an exponent or more digits than a double's range can overflow.
    if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 309) return;
    if (!is_json_number(token)) return;  // the reader says what is wrong with it
    double value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    const bool overflow = ec == std::errc::result_out_of_range ? too_large(token) : !std::isfinite(value);
    if (!overflow) return;
    infinities_.push_back({ordinal, token[0] == '-'});
    char* out = writable();
    out[begin] = '0';
    for (std::size_t k = begin + 1; k < end; ++k) out[k] = ' ';
  }

  std::string_view original_;
  std::optional<std::string> copy_;
  std::vector<Infinity> infinities_;
};

template <class Json>
inline constexpr bool kInsertionOrdered = std::is_same_v<Json, nlohmann::ordered_json>;

// A SAX handler that builds the value like the library's DOM reader (a
// repeated key keeps its first place and takes the last value), refuses
// nesting past `max_depth` (kMaxJsonDepth unless a reader of its own files
// needs room for its own structure), and keeps the library's error when the
// text is not JSON.
template <class Json>
class DomBuilder {
 public:
  using string_t = typename Json::string_t;

  DomBuilder(Json& root, const ScreenedText& text, std::size_t max_depth = kMaxJsonDepth)
      : root_(root), infinities_(text.infinities()), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(typename Json::number_integer_t v) { return number(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return number(v); }
  bool number_float(typename Json::number_float_t v, const string_t&) { return number(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(typename Json::binary_t&) { return false; }  // never in a JSON text

  bool start_object(std::size_t) { return open(nlohmann::json::value_t::object); }
  bool start_array(std::size_t) { return open(nlohmann::json::value_t::array); }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool end_object() {
    Frame& top = frames_.back();
    if constexpr (kInsertionOrdered<Json>) {
      auto& object = top.value->template get_ref<typename Json::object_t&>();
      object.reserve(top.members.size());
      for (auto& [key, value] : top.members) object.emplace_back(std::move(key), std::move(value));
    }
    frames_.pop_back();
    return true;
  }

  bool key(string_t& k) {
    Frame& top = frames_.back();
    if constexpr (kInsertionOrdered<Json>) {
      top.member = &member_of(top, std::move(k));
    } else {
      top.member = &(*top.value)[std::move(k)];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (const auto* parse = dynamic_cast<const typename Json::parse_error*>(&e)) {
      error_.emplace(*parse);
    } else {
      error_.emplace(Json::parse_error::create(101, 0, e.what(), nullptr));
    }
    return false;
  }

  bool too_deep() const { return too_deep_; }
  // The library's error, when the text was not JSON.
  const std::optional<typename Json::parse_error>& error() const { return error_; }

 private:
  // Objects of more keys than this look keys up in a hash index.
  static constexpr std::size_t kLinearLookup = 16;

  struct Frame {
    Json* value = nullptr;
    Json* member = nullptr;  // the value the last key names
    // An ordered object's members while it is read: moved, never copied,
    // when the list grows; handed to the object when it closes.
    std::vector<std::pair<string_t, Json>> members;
    std::unordered_map<string_t, std::size_t> index;
  };

  Json& member_of(Frame& top, string_t&& k) {
    auto& members = top.members;
    if (members.size() < kLinearLookup) {
      for (auto& [key, value] : members) {
        if (key == k) return value;
      }
    } else {
      if (top.index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].first, i);
      }
      const auto [it, fresh] = top.index.try_emplace(k, members.size());
      if (!fresh) return members[it->second].second;
    }
    members.emplace_back(std::move(k), Json());
    return members.back().second;
  }

  template <class T>
  bool number(T v) {
    const std::size_t ordinal = numbers_++;
    if (next_infinity_ < infinities_.size() && infinities_[next_infinity_].ordinal == ordinal) {
      const bool negative = infinities_[next_infinity_++].negative;
      const double infinity = std::numeric_limits<double>::infinity();
      return put(negative ? -infinity : infinity);
    }
    return put(v);
  }

  bool open(nlohmann::json::value_t type) {
    if (frames_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    Json* value = place(Json(type));
    frames_.push_back(Frame{value, nullptr, {}, {}});
    return true;
  }

  template <class V>
  bool put(V&& v) {
    place(Json(std::forward<V>(v)));
    return true;
  }

  Json* place(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.value->is_array()) {
      auto& array = top.value->template get_ref<typename Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *top.member = std::move(v);
    return top.member;
  }

  Json& root_;
  const std::vector<Infinity>& infinities_;
  std::size_t max_depth_;
  std::size_t next_infinity_ = 0;
  std::size_t numbers_ = 0;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
  std::optional<typename Json::parse_error> error_;
};

// Runs `sax` (a DomBuilder, or a handler that forwards to one) over the text.
template <class Json, class Sax>
bool sax_parse(const ScreenedText& text, Sax& sax) {
  const std::string_view s = text.text();
  return Json::sax_parse(s.begin(), s.end(), &sax);
}

}  // namespace json_reader
}  // namespace framework
