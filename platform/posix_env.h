#ifndef COBALT_PLATFORM_POSIX_ENV_H
#define COBALT_PLATFORM_POSIX_ENV_H

#include <string>

namespace posixenv {

// The user's configuration folder: $XDG_CONFIG_HOME when it is set to an
// absolute path, else $HOME/.config (the home folder taken from the password
// database when HOME is unset). Empty when no home folder can be found.
// No trailing slash; the folder is not created.
std::string ConfigFolder();

// The folder for temporary files: $TMPDIR when it is set and not empty,
// else /tmp. Always ends with a slash.
std::string TempFolder();

// The user's private folder for what must outlive the program and a reboot:
// $XDG_STATE_HOME/cobalt/ when XDG_STATE_HOME is absolute, else
// $HOME/.local/state/cobalt/ (the home folder of the password database when
// HOME is not absolute). Made as needed (new folders 0700). Ends with a
// slash; empty (errno set) when it cannot be had or is not private (see
// PrivateFolder).
std::string StateFolder();

// Makes `dir` (and its parents, new ones 0700) as needed and checks that it
// is a real folder (not a link) of the effective user that no one else may
// write; one of ours that group or others may write is made 0700. False
// with errno set when it is not such a folder.
bool PrivateFolder(const std::string &dir);

} // namespace posixenv

#endif
