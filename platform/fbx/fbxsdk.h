#ifndef COBALT_FBXSDK_H
#define COBALT_FBXSDK_H

// Our FBX layer: the scene model, the binary FBX writer and the reader.
// The one header that the export and import code includes.

#include "FbxMath.h"
#include "FbxTime.h"
#include "FbxObject.h"
#include "FbxNode.h"
#include "FbxGeometry.h"
#include "FbxAnimation.h"
#include "FbxScene.h"
#include "FbxExporter.h"
#include "FbxImporter.h"

#endif
