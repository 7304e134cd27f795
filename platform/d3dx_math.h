#ifndef COBALT_PLATFORM_D3DX_MATH_H
#define COBALT_PLATFORM_D3DX_MATH_H

// Small 4x4 matrix unit for bone transforms. Matrices are row-major for row
// vectors (v' = v * M): element r*4 + c is row r, column c, and the
// translation sits in elements 12, 13 and 14.
namespace dxmath {

struct Matrix
{
    float m[16];
};

Matrix Identity();
// Diagonal (x, y, z, 1).
void MatrixScaling(Matrix *out, float x, float y, float z);
// Rotation of a unit quaternion (x, y, z, w) for row vectors.
void MatrixRotationQuaternion(Matrix *out, float x, float y, float z, float w);
// Identity with (x, y, z) in elements 12..14.
void MatrixTranslation(Matrix *out, float x, float y, float z);
// out = a * b (out may alias a or b).
void MatrixMultiply(Matrix *out, const Matrix &a, const Matrix &b);
// out = transpose of in (out may alias in).
void MatrixTranspose(Matrix *out, const Matrix &in);

} // namespace dxmath

#endif
