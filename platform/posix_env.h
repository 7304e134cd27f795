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

} // namespace posixenv

#endif
