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
// HOME is not absolute, or not the effective user's own). With `create`, the folders missing below the home
// (or below XDG_STATE_HOME's parent) are made, 0700, each only inside a
// folder of the effective user: the home itself is never made, and a home
// of another user (root with a user's HOME) is not used at all. The last
// folder must be a real folder (not a link) of the effective user that no
// one else may write; its mode is never changed. Ends with a slash; empty
// (errno set) when it cannot be had.
std::string StateFolder(bool create = true);

// A private folder of this login: "cobalt/" in $XDG_RUNTIME_DIR when it is
// absolute, else in /run/user/<uid>, used only while that folder is the
// effective user's own and no one else may enter it (and "cobalt/" too);
// made when `create`. Ends with a slash; empty (errno set) when there is none.
std::string RuntimeFolder(bool create = true);

// Where StateFolder() is or would be, for messages (made of the environment
// only; nothing is looked at). Empty when no home can be found.
std::string StateFolderPath();

// The folder `name` in the folder dir_fd, made (0700) when `create` and it
// is missing, opened when it is a real folder of the effective user with
// none of the bits `closed` in its mode (022: no one else may write it;
// 077: no one else may enter it): a descriptor, or -1 with errno set
// (EPERM: there but not such a folder). A folder found, not made, is never
// changed. *made: this call made it.
int OwnFolderAt(int dir_fd, const std::string &name, bool create, unsigned closed, bool *made = nullptr);

} // namespace posixenv

#endif
