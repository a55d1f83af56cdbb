#pragma once
// The quote engine reads provider text with the market layer's decoder.

#include "market_core/charset.hpp"

namespace stock {

using market::charset_of_content_type;
using market::decode_body;
using market::decode_text;
using market::Encoding;
using market::encoding_for_label;
using market::encoding_name;
using market::message_text;

}  // namespace stock
