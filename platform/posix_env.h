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

// The user's private state folder, which survives a reboot:
// $XDG_STATE_HOME/cobalt/ when XDG_STATE_HOME is absolute, else
// $HOME/.local/state/cobalt/ (the password database's home when HOME is not
// absolute). Made with its parents as needed (new folders 0700). Used only
// when it is a real folder of the effective user that no one else may write
// (made 0700 when it was looser). Ends with a slash; empty with errno set
// when it cannot be had.
std::string StateFolder();

} // namespace posixenv

#endif
