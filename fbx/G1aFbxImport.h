#ifndef COBALT_G1A_FBX_IMPORT_H
#define COBALT_G1A_FBX_IMPORT_H

#include "FbxMath.h"

// Quaternion (x, y, z, w) of the rotation Rz * Ry * Rx for XYZ Euler angles in radians.
void euler_to_quat(float quaternion[4], const double radians[3]);

// Rotation vector (axis times angle in radians) of XYZ Euler angles in degrees.
void euler_to_axis_angle(float out[3], const FbxVector4 &degrees);

#endif
