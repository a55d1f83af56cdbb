#pragma once
// Folders only their owner may enter (the page store holds the account
// session's token), made below a folder the user named as theirs without
// following a link at any step: each folder is opened relative to the one
// above it with O_NOFOLLOW, made there when missing, and checked and given
// its mode through the opened folder itself, so that a folder swapped for a
// link at any moment is refused rather than entered.

#include <string>
#include <vector>

namespace framework {

// Makes or opens root/parts[0]/.../parts[n-1] and answers its path. `root`
// is taken as named (the user's to choose, links and all); each part below
// it is made with mode 0700 when missing, refused unless it is a folder of
// the user's own that is no link, and given mode 0700 when it has another.
// Throws std::runtime_error naming the folder and why.
std::string make_private_folders(const std::string& root, const std::vector<std::string>& parts);

}  // namespace framework
