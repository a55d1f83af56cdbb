#pragma once
// Text decoding by a response's declared character set, after the WHATWG
// Encoding Standard: label lookup, byte-order mark first, malformed bytes
// replaced by U+FFFD (decoding never fails). The "gbk" label selects the
// GB18030 decoder, four-byte codes included. Output is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace market {

enum class Encoding {
  Utf8, Ibm866, Iso8859_2, Iso8859_3, Iso8859_4, Iso8859_5, Iso8859_6, Iso8859_7, Iso8859_8,
  Iso8859_8I, Iso8859_10, Iso8859_13, Iso8859_14, Iso8859_15, Iso8859_16, Koi8R, Koi8U,
  Macintosh, Windows874, Windows1250, Windows1251, Windows1252, Windows1253, Windows1254,
  Windows1255, Windows1256, Windows1257, Windows1258, XMacCyrillic, Gbk, Gb18030, Big5, EucJp,
  Iso2022Jp, ShiftJis, EucKr, Replacement, Utf16Be, Utf16Le, XUserDefined,
};

// The standard's name of an encoding ("UTF-8", "GBK", "gb18030", ...).
std::string_view encoding_name(Encoding encoding);

// The encoding of a label (ASCII white space trimmed, ASCII case ignored);
// nothing for a label the standard does not hold.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, when the value is visible
// ASCII (and tabs) and parses as a media type with that parameter.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// Decodes with the encoding of `label` (UTF-8 for an unknown label); a
// byte-order mark (UTF-8, UTF-16LE, UTF-16BE) overrides it and is removed.
std::string decode_text(std::string_view bytes, std::string_view label);

// Decodes a body by its Content-Type (empty: none), `fallback_label` when it
// names no charset ("gbk" for the quote providers).
std::string decode_body(std::string_view bytes, std::string_view content_type,
                        std::string_view fallback_label = "gbk");

// Provider text bound for a message (a reason phrase, a parser's "last read"
// fragment), made valid UTF-8: decoded by the charset the Content-Type names,
// else by `fallback_label`, when that encoding keeps ASCII as ASCII, else as
// UTF-8; invalid bytes become U+FFFD. No byte-order mark is looked for.
std::string message_text(std::string_view bytes, std::string_view content_type = {},
                         std::string_view fallback_label = "utf-8");

}  // namespace market
