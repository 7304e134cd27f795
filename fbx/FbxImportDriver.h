#ifndef COBALT_FBX_IMPORT_DRIVER_H
#define COBALT_FBX_IMPORT_DRIVER_H

#include <string>

#include "fbx/FbxExportDriver.h"

class FbxManager;
class FbxScene;
class G1mFile;
struct FbxAnimationScope;

// Turns the animation of an FBX file into a G1A file for the model's skeleton.
bool convert_to_g1a(const std::string &fbx_path, const std::string &g1a_path, const std::string &g1m_path);

// Reads an FBX file (binary or ASCII) into a new scene named "Goshawk" of the
// manager, its animation limited to the scope when one is given. Null on
// failure, after printing the reader's reason and where in the file it lies;
// a scene the import gave up on is destroyed.
FbxScene *import_fbx_scene(FbxManager *manager, const std::string &path, const FbxAnimationScope *scope = nullptr);

// What the conversion of an animation for a model reads of a scene: the first
// stack's first layer, the curves of nodes named like the model's bones, each
// curve of the file made once.
FbxAnimationScope g1a_animation_scope(const G1mFile &model);

#endif
