#pragma once
// What the window's thread reads of a bridge message before the command is
// routed: its length and the command name at its start. Nothing else of the
// text is looked at there: its nesting and its arguments are read on the
// thread that runs the command, and an in-place command reads only the keys
// it takes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Length of a UTF-8 text in UTF-16 code units, as the page counts it.
std::size_t utf16_length(std::string_view utf8);

// The raw value texts of the members `keys` of the JSON object `text`, one
// slot per key (empty when the key is absent; of a key given twice the last,
// which a full read keeps). Other values are skipped by their brackets and
// quotes, never read. Nothing when `text` is not an object.
using MemberTexts = std::vector<std::optional<std::string_view>>;
std::optional<MemberTexts> member_texts(std::string_view text, const std::vector<std::string_view>& keys);

// The command name of a message {cmd, args}: its first top-level "cmd" when
// that is a string (the scan stops there); nothing for any other text.
std::optional<std::string> message_command(std::string_view message);

}  // namespace framework
