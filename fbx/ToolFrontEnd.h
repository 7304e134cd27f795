#ifndef COBALT_TOOL_FRONT_END_H
#define COBALT_TOOL_FRONT_END_H

#include <string>

// Console dialogue shared by Harrier and Goshawk.

// One typed answer: a line of at most 259 characters (the rest of a longer
// line stays pending for the next read), trimmed at both ends. End of input
// gives an empty answer.
std::string read_answer();

// Sorts up to two command-line paths by extension (compared without regard
// to case): one ending in `own_ext` (".g1a", ".fbx") and one ending ".g1m".
// Prints the program's message and returns false on a wrong extension.
bool sort_arguments(int argc, char **argv, const char *own_ext, std::string &own_path, std::string &g1m_path);

// Asks for the program's own file when it was not given:
// "Drag here the <ext without dot> file (and press enter).\n". Returns false
// (after "I was expecting a file with <ext> extension.\n") when the answer
// does not end with the extension.
bool ask_own_path(const char *own_ext, std::string &own_path);

// Asks for the model when it was not given; the answer is not checked.
void ask_g1m_path(std::string &g1m_path);

// Discards pending input, prints "Press enter to exit." and waits for one character.
void final_prompt();

#endif
