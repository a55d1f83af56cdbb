/*
 * Turns bytes in a labelled character encoding into UTF-8 text. decode_body takes the label from a
 * Content-Type value or a fallback and passes it to decode_text, where a byte order mark overrides
 * it; message_text picks its encoding separately and ignores such marks. Both paths end in
 * decode_with, which sends the Unicode, Chinese GB and two special encodings to direct decoders,
 * single-byte sets to cached tables and the rest to iconv. Malformed input becomes U+FFFD instead
 * of an error. The table cache is the only shared mutable state and has its own mutex.
 */
#include "market_core/charset.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <iconv.h>

#include "market_core/gb18030.hpp"
#include "text/text.hpp"

namespace market {
namespace {

// Labels must be stored in lower case without surrounding white space: encoding_for_label
// normalizes its input that way and then compares exactly, so an entry written otherwise would
// never match.
struct LabelEntry {
  std::string_view label;
  Encoding encoding;
};

// The Encoding Standard's label table.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", Encoding::Utf8}, {"unicode11utf8", Encoding::Utf8},
    {"unicode20utf8", Encoding::Utf8}, {"utf-8", Encoding::Utf8}, {"utf8", Encoding::Utf8},
    {"x-unicode20utf8", Encoding::Utf8},
    {"866", Encoding::Ibm866}, {"cp866", Encoding::Ibm866}, {"csibm866", Encoding::Ibm866},
    {"ibm866", Encoding::Ibm866},
    {"csisolatin2", Encoding::Iso8859_2}, {"iso-8859-2", Encoding::Iso8859_2},
    {"iso-ir-101", Encoding::Iso8859_2}, {"iso8859-2", Encoding::Iso8859_2},
    {"iso88592", Encoding::Iso8859_2}, {"iso_8859-2", Encoding::Iso8859_2},
    {"iso_8859-2:1987", Encoding::Iso8859_2}, {"l2", Encoding::Iso8859_2}, {"latin2", Encoding::Iso8859_2},
    {"csisolatin3", Encoding::Iso8859_3}, {"iso-8859-3", Encoding::Iso8859_3},
    {"iso-ir-109", Encoding::Iso8859_3}, {"iso8859-3", Encoding::Iso8859_3},
    {"iso88593", Encoding::Iso8859_3}, {"iso_8859-3", Encoding::Iso8859_3},
    {"iso_8859-3:1988", Encoding::Iso8859_3}, {"l3", Encoding::Iso8859_3}, {"latin3", Encoding::Iso8859_3},
    {"csisolatin4", Encoding::Iso8859_4}, {"iso-8859-4", Encoding::Iso8859_4},
    {"iso-ir-110", Encoding::Iso8859_4}, {"iso8859-4", Encoding::Iso8859_4},
    {"iso88594", Encoding::Iso8859_4}, {"iso_8859-4", Encoding::Iso8859_4},
    {"iso_8859-4:1988", Encoding::Iso8859_4}, {"l4", Encoding::Iso8859_4}, {"latin4", Encoding::Iso8859_4},
    {"csisolatincyrillic", Encoding::Iso8859_5}, {"cyrillic", Encoding::Iso8859_5},
    {"iso-8859-5", Encoding::Iso8859_5}, {"iso-ir-144", Encoding::Iso8859_5},
    {"iso8859-5", Encoding::Iso8859_5}, {"iso88595", Encoding::Iso8859_5},
    {"iso_8859-5", Encoding::Iso8859_5}, {"iso_8859-5:1988", Encoding::Iso8859_5},
    {"arabic", Encoding::Iso8859_6}, {"asmo-708", Encoding::Iso8859_6}, {"csiso88596e", Encoding::Iso8859_6},
    {"csiso88596i", Encoding::Iso8859_6}, {"csisolatinarabic", Encoding::Iso8859_6},
    {"ecma-114", Encoding::Iso8859_6}, {"iso-8859-6", Encoding::Iso8859_6},
    {"iso-8859-6-e", Encoding::Iso8859_6}, {"iso-8859-6-i", Encoding::Iso8859_6},
    {"iso-ir-127", Encoding::Iso8859_6}, {"iso8859-6", Encoding::Iso8859_6},
    {"iso88596", Encoding::Iso8859_6}, {"iso_8859-6", Encoding::Iso8859_6},
    {"iso_8859-6:1987", Encoding::Iso8859_6},
    {"csisolatingreek", Encoding::Iso8859_7}, {"ecma-118", Encoding::Iso8859_7},
    {"elot_928", Encoding::Iso8859_7}, {"greek", Encoding::Iso8859_7}, {"greek8", Encoding::Iso8859_7},
    {"iso-8859-7", Encoding::Iso8859_7}, {"iso-ir-126", Encoding::Iso8859_7},
    {"iso8859-7", Encoding::Iso8859_7}, {"iso88597", Encoding::Iso8859_7},
    {"iso_8859-7", Encoding::Iso8859_7}, {"iso_8859-7:1987", Encoding::Iso8859_7},
    {"sun_eu_greek", Encoding::Iso8859_7},
    {"csiso88598e", Encoding::Iso8859_8}, {"csisolatinhebrew", Encoding::Iso8859_8},
    {"hebrew", Encoding::Iso8859_8}, {"iso-8859-8", Encoding::Iso8859_8},
    {"iso-8859-8-e", Encoding::Iso8859_8}, {"iso-ir-138", Encoding::Iso8859_8},
    {"iso8859-8", Encoding::Iso8859_8}, {"iso88598", Encoding::Iso8859_8},
    {"iso_8859-8", Encoding::Iso8859_8}, {"iso_8859-8:1988", Encoding::Iso8859_8},
    {"visual", Encoding::Iso8859_8},
    {"csiso88598i", Encoding::Iso8859_8I}, {"iso-8859-8-i", Encoding::Iso8859_8I},
    {"logical", Encoding::Iso8859_8I},
    {"csisolatin6", Encoding::Iso8859_10}, {"iso-8859-10", Encoding::Iso8859_10},
    {"iso-ir-157", Encoding::Iso8859_10}, {"iso8859-10", Encoding::Iso8859_10},
    {"iso885910", Encoding::Iso8859_10}, {"l6", Encoding::Iso8859_10}, {"latin6", Encoding::Iso8859_10},
    {"iso-8859-13", Encoding::Iso8859_13}, {"iso8859-13", Encoding::Iso8859_13},
    {"iso885913", Encoding::Iso8859_13},
    {"iso-8859-14", Encoding::Iso8859_14}, {"iso8859-14", Encoding::Iso8859_14},
    {"iso885914", Encoding::Iso8859_14},
    {"csisolatin9", Encoding::Iso8859_15}, {"iso-8859-15", Encoding::Iso8859_15},
    {"iso8859-15", Encoding::Iso8859_15}, {"iso885915", Encoding::Iso8859_15},
    {"iso_8859-15", Encoding::Iso8859_15}, {"l9", Encoding::Iso8859_15},
    {"iso-8859-16", Encoding::Iso8859_16},
    {"cskoi8r", Encoding::Koi8R}, {"koi", Encoding::Koi8R}, {"koi8", Encoding::Koi8R},
    {"koi8-r", Encoding::Koi8R}, {"koi8_r", Encoding::Koi8R},
    {"koi8-ru", Encoding::Koi8U}, {"koi8-u", Encoding::Koi8U},
    {"csmacintosh", Encoding::Macintosh}, {"mac", Encoding::Macintosh},
    {"macintosh", Encoding::Macintosh}, {"x-mac-roman", Encoding::Macintosh},
    {"dos-874", Encoding::Windows874}, {"iso-8859-11", Encoding::Windows874},
    {"iso8859-11", Encoding::Windows874}, {"iso885911", Encoding::Windows874},
    {"tis-620", Encoding::Windows874}, {"windows-874", Encoding::Windows874},
    {"cp1250", Encoding::Windows1250}, {"windows-1250", Encoding::Windows1250},
    {"x-cp1250", Encoding::Windows1250},
    {"cp1251", Encoding::Windows1251}, {"windows-1251", Encoding::Windows1251},
    {"x-cp1251", Encoding::Windows1251},
    {"ansi_x3.4-1968", Encoding::Windows1252}, {"ascii", Encoding::Windows1252},
    {"cp1252", Encoding::Windows1252}, {"cp819", Encoding::Windows1252},
    {"csisolatin1", Encoding::Windows1252}, {"ibm819", Encoding::Windows1252},
    {"iso-8859-1", Encoding::Windows1252}, {"iso-ir-100", Encoding::Windows1252},
    {"iso8859-1", Encoding::Windows1252}, {"iso88591", Encoding::Windows1252},
    {"iso_8859-1", Encoding::Windows1252}, {"iso_8859-1:1987", Encoding::Windows1252},
    {"l1", Encoding::Windows1252}, {"latin1", Encoding::Windows1252},
    {"us-ascii", Encoding::Windows1252}, {"windows-1252", Encoding::Windows1252},
    {"x-cp1252", Encoding::Windows1252},
    {"cp1253", Encoding::Windows1253}, {"windows-1253", Encoding::Windows1253},
    {"x-cp1253", Encoding::Windows1253},
    {"cp1254", Encoding::Windows1254}, {"csisolatin5", Encoding::Windows1254},
    {"iso-8859-9", Encoding::Windows1254}, {"iso-ir-148", Encoding::Windows1254},
    {"iso8859-9", Encoding::Windows1254}, {"iso88599", Encoding::Windows1254},
    {"iso_8859-9", Encoding::Windows1254}, {"iso_8859-9:1989", Encoding::Windows1254},
    {"l5", Encoding::Windows1254}, {"latin5", Encoding::Windows1254},
    {"windows-1254", Encoding::Windows1254}, {"x-cp1254", Encoding::Windows1254},
    {"cp1255", Encoding::Windows1255}, {"windows-1255", Encoding::Windows1255},
    {"x-cp1255", Encoding::Windows1255},
    {"cp1256", Encoding::Windows1256}, {"windows-1256", Encoding::Windows1256},
    {"x-cp1256", Encoding::Windows1256},
    {"cp1257", Encoding::Windows1257}, {"windows-1257", Encoding::Windows1257},
    {"x-cp1257", Encoding::Windows1257},
    {"cp1258", Encoding::Windows1258}, {"windows-1258", Encoding::Windows1258},
    {"x-cp1258", Encoding::Windows1258},
    {"x-mac-cyrillic", Encoding::XMacCyrillic}, {"x-mac-ukrainian", Encoding::XMacCyrillic},
    {"chinese", Encoding::Gbk}, {"csgb2312", Encoding::Gbk}, {"csiso58gb231280", Encoding::Gbk},
    {"gb2312", Encoding::Gbk}, {"gb_2312", Encoding::Gbk}, {"gb_2312-80", Encoding::Gbk},
    {"gbk", Encoding::Gbk}, {"iso-ir-58", Encoding::Gbk}, {"x-gbk", Encoding::Gbk},
    {"gb18030", Encoding::Gb18030},
    {"big5", Encoding::Big5}, {"big5-hkscs", Encoding::Big5}, {"cn-big5", Encoding::Big5},
    {"csbig5", Encoding::Big5}, {"x-x-big5", Encoding::Big5},
    {"cseucpkdfmtjapanese", Encoding::EucJp}, {"euc-jp", Encoding::EucJp}, {"x-euc-jp", Encoding::EucJp},
    {"csiso2022jp", Encoding::Iso2022Jp}, {"iso-2022-jp", Encoding::Iso2022Jp},
    {"csshiftjis", Encoding::ShiftJis}, {"ms932", Encoding::ShiftJis}, {"ms_kanji", Encoding::ShiftJis},
    {"shift-jis", Encoding::ShiftJis}, {"shift_jis", Encoding::ShiftJis}, {"sjis", Encoding::ShiftJis},
    {"windows-31j", Encoding::ShiftJis}, {"x-sjis", Encoding::ShiftJis},
    {"cseuckr", Encoding::EucKr}, {"csksc56011987", Encoding::EucKr}, {"euc-kr", Encoding::EucKr},
    {"iso-ir-149", Encoding::EucKr}, {"korean", Encoding::EucKr}, {"ks_c_5601-1987", Encoding::EucKr},
    {"ks_c_5601-1989", Encoding::EucKr}, {"ksc5601", Encoding::EucKr}, {"ksc_5601", Encoding::EucKr},
    {"windows-949", Encoding::EucKr},
    {"csiso2022kr", Encoding::Replacement}, {"hz-gb-2312", Encoding::Replacement},
    {"iso-2022-cn", Encoding::Replacement}, {"iso-2022-cn-ext", Encoding::Replacement},
    {"iso-2022-kr", Encoding::Replacement}, {"replacement", Encoding::Replacement},
    {"unicodefffe", Encoding::Utf16Be}, {"utf-16be", Encoding::Utf16Be},
    {"csunicode", Encoding::Utf16Le}, {"iso-10646-ucs-2", Encoding::Utf16Le}, {"ucs-2", Encoding::Utf16Le},
    {"unicode", Encoding::Utf16Le}, {"unicodefeff", Encoding::Utf16Le}, {"utf-16", Encoding::Utf16Le},
    {"utf-16le", Encoding::Utf16Le},
    {"x-user-defined", Encoding::XUserDefined},
};

// U+FFFD in UTF-8, written wherever input cannot be decoded.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Works as a state machine: needed is the number of continuation bytes the lead byte calls for,
// seen how many have arrived, and cp the bits gathered so far. needed == 0 means that the next
// byte starts a new character.
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::uint32_t cp = 0;
  int needed = 0, seen = 0;
  // Allowed range for the next continuation byte. Some lead bytes narrow it for the byte right
  // after them.
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of
        // ASCII; those two end in the replacement branch.
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // After E0, a byte below A0 would make an overlong form; after ED, a byte above 9F would
        // make a surrogate. Neither is valid UTF-8.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // After F0, a byte below 90 would be overlong; after F4, a byte above 8F would go past
        // U+10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        out += kReplacement;
      }
      continue;
    }
    // For E4 41 the fault shows at 41: one replacement is written, then the next pass reads 41 as
    // "A". Clearing needed ensures that this next pass consumes the byte, so the loop moves on.
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      continue;
    }
    ++i;
    // The narrowed range holds for the second byte only; later ones may use all of 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits. For E4 B8 AD, cp goes from 4 to 0x138 to 0x4E2D.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      text::append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a character gives one replacement, however many of its bytes were
  // present.
  if (needed != 0) out += kReplacement;
  return out;
}

// Reads two bytes at a time and holds a lead surrogate back until the next unit shows whether it
// forms a pair. Unpaired surrogates become replacements, as UTF-8 cannot carry them.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  std::optional<std::uint32_t> lead_surrogate;
  std::size_t i = 0;
  // Stops before an odd last byte, which the check after the loop picks up.
  for (; i + 1 < in.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    const auto b1 = static_cast<unsigned char>(in[i + 1]);
    const std::uint32_t unit = big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    if (lead_surrogate) {
      const auto lead = *lead_surrogate;
      // Cleared before the test, so a lead that finds no partner is reported once and not tried
      // again with a later unit.
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        text::append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out += kReplacement;  // the unit is handled below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Nothing is written yet; the next unit or the end of input decides.
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += kReplacement;
    } else {
      text::append_utf8(out, unit);
    }
  }
  // A waiting lead and an odd last byte together still give a single replacement.
  if (lead_surrogate || i < in.size()) out += kReplacement;
  return out;
}

// One iconv conversion descriptor for one decode call.
class Converter {
 public:
  // iconv_open signals failure with the value -1 cast to iconv_t, not with null. Callers must
  // check ok() before converting.
  explicit Converter(const char* from) : cd_(iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  // Copying is disabled because two owners would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one complete sequence; false when it has no mapping.
  bool convert(std::string_view bytes, std::string& out) {
    // Puts the descriptor back in its initial state, so an earlier call that failed midway cannot
    // affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // iconv takes a non-const input pointer but does not write to the input, so the cast leaves
    // the caller's bytes unchanged.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[32];
    char* dst = buffer;
    std::size_t out_left = sizeof buffer;
    // Leftover input counts as failure too. A result too large for the buffer would also end here,
    // and out stays untouched on every false return.
    if (iconv(cd_, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) {
      return false;
    }
    // A call without input makes iconv write out anything it still holds back.
    if (iconv(cd_, nullptr, nullptr, &dst, &out_left) == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    return true;
  }

  // Converts a whole buffer, replacing what cannot be read byte by byte.
  std::string convert_all(std::string_view bytes) {
    std::string out;
    // Only a first guess at the size; the string grows when the text needs more.
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
      char* dst = buffer;
      std::size_t out_left = sizeof buffer;
      const auto rc = iconv(cd_, &in, &in_left, &dst, &out_left);
      // Appended before the result is examined, because iconv may have converted part of the input
      // before it stopped.
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc != static_cast<std::size_t>(-1)) continue;
      // The buffer is full. What it held is already in out, so the next pass goes on from the
      // advanced input pointer.
      if (errno == E2BIG) continue;
      out += kReplacement;  // EILSEQ, or EINVAL for a sequence cut off at the end
      // A cut-off sequence can only be the tail of the input, so one replacement stands for what
      // remains.
      if (errno == EINVAL) break;
      // Skips just one byte, so the byte after a bad one is read again as a possible start. The
      // reset below puts the descriptor in its initial state for it.
      ++in;
      --in_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    std::size_t out_left = sizeof buffer;
    // Final flush for characters or state still held when the input ran out.
    iconv(cd_, nullptr, nullptr, &dst, &out_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

// Gives the name iconv knows an encoding by, or null for those decode_with handles itself.
// Shift_JIS and EUC-KR use the wider code pages CP932 and CP949, in line with the labels
// "windows-31j" and "windows-949" that map to them.
const char* iconv_name(Encoding e) {
  switch (e) {
    case Encoding::Ibm866: return "IBM866";
    case Encoding::Iso8859_2: return "ISO-8859-2";
    case Encoding::Iso8859_3: return "ISO-8859-3";
    case Encoding::Iso8859_4: return "ISO-8859-4";
    case Encoding::Iso8859_5: return "ISO-8859-5";
    case Encoding::Iso8859_6: return "ISO-8859-6";
    case Encoding::Iso8859_7: return "ISO-8859-7";
    case Encoding::Iso8859_8:
    // Both variants map bytes to the same characters; they differ in the order in which Hebrew
    // text is stored.
    case Encoding::Iso8859_8I: return "ISO-8859-8";
    case Encoding::Iso8859_10: return "ISO-8859-10";
    case Encoding::Iso8859_13: return "ISO-8859-13";
    case Encoding::Iso8859_14: return "ISO-8859-14";
    case Encoding::Iso8859_15: return "ISO-8859-15";
    case Encoding::Iso8859_16: return "ISO-8859-16";
    case Encoding::Koi8R: return "KOI8-R";
    case Encoding::Koi8U: return "KOI8-U";
    case Encoding::Macintosh: return "MACINTOSH";
    case Encoding::Windows874: return "CP874";
    case Encoding::Windows1250: return "CP1250";
    case Encoding::Windows1251: return "CP1251";
    case Encoding::Windows1252: return "CP1252";
    case Encoding::Windows1253: return "CP1253";
    case Encoding::Windows1254: return "CP1254";
    case Encoding::Windows1255: return "CP1255";
    case Encoding::Windows1256: return "CP1256";
    case Encoding::Windows1257: return "CP1257";
    case Encoding::Windows1258: return "CP1258";
    case Encoding::XMacCyrillic: return "MAC-CYRILLIC";
    case Encoding::Big5: return "BIG5-HKSCS";
    case Encoding::EucJp: return "EUC-JP";
    case Encoding::Iso2022Jp: return "ISO-2022-JP";
    case Encoding::ShiftJis: return "CP932";
    case Encoding::EucKr: return "CP949";
    default: return nullptr;
  }
}

// Relies on the declaration order of Encoding: every enumerator from Ibm866 to XMacCyrillic must
// be single-byte. A multi-byte one placed between them would be decoded through a 128-entry table.
bool is_single_byte(Encoding e) {
  return (e >= Encoding::Ibm866 && e <= Encoding::XMacCyrillic);
}

// High halves (0x80-0xFF) of the single-byte encodings, built once each.
using HighTable = std::array<std::string, 128>;

// The lock is held while a table is built, so two threads cannot fill the same one. The returned
// reference stays valid after unlocking, because the table sits behind a unique_ptr, is not
// changed once filled and is never removed.
const HighTable& high_table(Encoding e) {
  static std::mutex mutex;
  static std::map<Encoding, std::unique_ptr<HighTable>> tables;
  std::lock_guard lock(mutex);
  // Creates an empty slot the first time an encoding is asked for, which the null test then fills.
  auto& slot = tables[e];
  if (!slot) {
    slot = std::make_unique<HighTable>();
    Converter converter(iconv_name(e));
    for (int b = 0x80; b <= 0xFF; ++b) {
      // Byte 0x80 goes to index 0 and 0xFF to index 127.
      std::string& entry = (*slot)[static_cast<std::size_t>(b - 0x80)];
      const char byte = static_cast<char>(b);
      if (!converter.ok() || !converter.convert(std::string_view(&byte, 1), entry)) {
        entry.clear();
        // windows-1252 keeps the five bytes it leaves unassigned as C1 controls.
        if (e == Encoding::Windows1252 &&
            (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)) {
          text::append_utf8(entry, static_cast<std::uint32_t>(b));
        } else {
          // Storing the replacement here spares decode_single_byte an error path. If iconv does
          // not support the encoding at all, high bytes end up here as well, while ASCII still
          // decodes.
          entry = std::string(kReplacement);
        }
      }
    }
  }
  return *slot;
}

std::string decode_single_byte(std::string_view in, Encoding e) {
  const auto& table = high_table(e);
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) {
    // char may be signed, so without the cast high bytes could turn negative, pass as ASCII and
    // never reach the table. Byte 0xE9 reads entry 0x69, or 105.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out.push_back(c);
    else out += table[b - 0x80];
  }
  return out;
}

// Encodings for which iconv_name returns null must be dealt with in the switch, before the iconv
// path at the end.
std::string decode_with(std::string_view bytes, Encoding e) {
  switch (e) {
    case Encoding::Utf8: return decode_utf8(bytes);
    case Encoding::Utf16Le: return decode_utf16(bytes, false);
    case Encoding::Utf16Be: return decode_utf16(bytes, true);
    case Encoding::Gbk:
    // GBK can share this decoder because gb18030 extends it.
    case Encoding::Gb18030: return decode_gb18030(bytes);
    // Input of any length gives one replacement character in all, and empty input stays empty.
    case Encoding::Replacement: return bytes.empty() ? std::string() : std::string(kReplacement);
    case Encoding::XUserDefined: {
      std::string out;
      for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Maps 0x80 to 0xFF onto the private-use range U+F780 to U+F7FF.
        if (b < 0x80) out.push_back(c);
        else text::append_utf8(out, 0xF780 + b - 0x80);
      }
      return out;
    }
    default:
      break;
  }
  if (is_single_byte(e)) return decode_single_byte(bytes, e);
  Converter converter(iconv_name(e));
  // When iconv lacks a multi-byte encoding, the bytes are read as UTF-8, so ASCII parts remain
  // readable.
  if (!converter.ok()) return decode_utf8(bytes);
  return converter.convert_all(bytes);
}

bool is_token_char(char c) {
  // Bytes above 0x7F are refused whether char is signed or not: as negative values by the first
  // test, as large ones by the second.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

// Encodings not listed here go by their iconv spelling, so Windows1251 gives "CP1251".
std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8: return "UTF-8";
    case Encoding::Gbk: return "GBK";
    case Encoding::Gb18030: return "gb18030";
    case Encoding::Utf16Le: return "UTF-16LE";
    case Encoding::Utf16Be: return "UTF-16BE";
    case Encoding::Windows1252: return "windows-1252";
    case Encoding::Big5: return "Big5";
    case Encoding::ShiftJis: return "Shift_JIS";
    case Encoding::EucJp: return "EUC-JP";
    case Encoding::EucKr: return "EUC-KR";
    case Encoding::Replacement: return "replacement";
    case Encoding::XUserDefined: return "x-user-defined";
    default: {
      const char* name = iconv_name(encoding);
      return name ? name : "UTF-8";
    }
  }
}

// Trims, lower-cases and then searches the table in order: " GB2312 " becomes "gb2312" and gives
// Gbk. An unknown label gives nothing, which the callers in this file turn into UTF-8.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ws(label.back())) label.remove_suffix(1);
  const std::string lower = text::ascii_lower(label);
  for (const auto& entry : kLabels) {
    if (entry.label == lower) return entry.encoding;
  }
  return std::nullopt;
}

// Parses the whole value strictly as type/subtype followed by parameters: text/html; charset="gbk"
// gives gbk. A syntax error anywhere, even after the charset, discards the result, so the caller
// uses its fallback.
std::optional<std::string> charset_of_content_type(std::string_view value) {
  for (char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  // The reading position, shared by both helpers below; each moves it forward past what it
  // accepts.
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto token = [&]() -> std::string_view {
    const std::size_t start = i;
    while (i < value.size() && is_token_char(value[i])) ++i;
    // Empty when the current character cannot be part of a token; callers treat that as a syntax
    // error.
    return value.substr(start, i - start);
  };
  skip_ws();
  if (token().empty()) return std::nullopt;
  if (i >= value.size() || value[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    skip_ws();
    if (i >= value.size()) break;
    // Parameters need a semicolon before them, so "text/html charset=gbk" is rejected.
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    if (i >= value.size()) break;  // a trailing ";" is allowed
    const auto name = token();
    // No space is allowed around the equals sign: "charset =gbk" fails because the token ends at
    // the space.
    if (name.empty() || i >= value.size() || value[i] != '=') return std::nullopt;
    ++i;
    std::string param_value;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        const char c = value[i++];
        if (c == '\\' && i < value.size()) {
          // The character after a backslash is taken literally, so an escaped quote does not end
          // the value.
          param_value.push_back(value[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          param_value.push_back(c);
        }
      }
      // A missing closing quote makes the whole value invalid.
      if (!closed) return std::nullopt;
    } else {
      const auto v = token();
      // An unquoted value must not be empty, although a quoted one may be.
      if (v.empty()) return std::nullopt;
      param_value = std::string(v);
    }
    // The first charset parameter wins; later ones are still checked for syntax. Names are
    // compared without regard to case.
    if (!charset && text::ascii_lower(name) == "charset") charset = std::move(param_value);
  }
  return charset;
}

std::string decode_text(std::string_view bytes, std::string_view label) {
  // An unknown label means UTF-8.
  Encoding encoding = encoding_for_label(label).value_or(Encoding::Utf8);
  // A byte order mark is stronger evidence than the label and replaces it. It is removed so that
  // U+FEFF does not appear at the start of the text. substr shortens to what is there, so very
  // short input is fine.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = Encoding::Utf8;
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = Encoding::Utf16Le;
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    encoding = Encoding::Utf16Be;
    bytes.remove_prefix(2);
  }
  return decode_with(bytes, encoding);
}

// Differs from decode_text in that a byte order mark neither changes the encoding nor is removed
// up front.
std::string message_text(std::string_view bytes, std::string_view content_type, std::string_view fallback_label) {
  Encoding encoding = encoding_for_label(fallback_label).value_or(Encoding::Utf8);
  if (const auto label = charset_of_content_type(content_type)) {
    // A charset that is present but unknown selects UTF-8, not the fallback label, which counts
    // only when no charset could be read.
    encoding = encoding_for_label(*label).value_or(Encoding::Utf8);
  }
  // The message's own words are ASCII: an encoding that reads ASCII bytes as
  // something else would garble them.
  if (encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be || encoding == Encoding::Replacement ||
      encoding == Encoding::Iso2022Jp) {
    encoding = Encoding::Utf8;
  }
  return decode_with(bytes, encoding);
}

// The fallback label is used when the content type is empty, malformed or has no charset. A
// charset that is named but unknown is still passed on, and decode_text then reads the body as
// UTF-8.
std::string decode_body(std::string_view bytes, std::string_view content_type,
                        std::string_view fallback_label) {
  std::optional<std::string> label;
  if (!content_type.empty()) label = charset_of_content_type(content_type);
  // The view points into label, which lives until decode_text has returned.
  return decode_text(bytes, label ? std::string_view(*label) : fallback_label);
}

}  // namespace market
