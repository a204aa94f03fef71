// The user's folders as named by $XDG_CONFIG_HOME/user-dirs.dirs, a file of
// shell assignments written by the desktop:
//
//   # comment
//   XDG_DESKTOP_DIR="$HOME/Desktop"
//   XDG_MUSIC_DIR="/srv/music"
//
// A value is double-quoted and is "$HOME", "$HOME/..." or an absolute path;
// a backslash takes the next character literally. Other lines are ignored;
// the last valid assignment of a name wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbic::util {

// The folder assigned to XDG_<name>_DIR in the file's text (name such as
// "DESKTOP"), "$HOME" replaced with home; nothing when the text assigns no
// valid value. A value using "$HOME" is not valid while home is not an
// absolute path. Values are taken as written: ".." components and folders
// outside home are the user's own choice and are kept.
std::optional<std::string> FindUserDir(std::string_view text, std::string_view name,
                                       std::string_view home);

}  // namespace nimbic::util
