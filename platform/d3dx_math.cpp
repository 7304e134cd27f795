/*
 * Builds and combines 4x4 matrices for row vectors: the scaling, rotation and translation builders
 * start from Identity and overwrite only their own elements, and MatrixMultiply chains the
 * results. The left factor applies first, so scale * rotation * translation scales, then turns,
 * then moves.
 */
#include "platform/d3dx_math.h"

namespace dxmath {

Matrix Identity()
{
    Matrix r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

void MatrixScaling(Matrix *out, float x, float y, float z)
{
    *out = Identity();
    out->m[0] = x;
    out->m[5] = y;
    out->m[10] = z;
}

void MatrixRotationQuaternion(Matrix *out, float x, float y, float z, float w)
{
    *out = Identity();
    // Nothing is normalized here. A quarter turn about z, (0, 0, 0.7071, 0.7071), gives m[1] = 1
    // and m[4] = -1, taking x to y.
    out->m[0] = 1.0f - 2.0f * (y * y + z * z);
    out->m[1] = 2.0f * (x * y + z * w);
    out->m[2] = 2.0f * (x * z - y * w);
    out->m[4] = 2.0f * (x * y - z * w);
    out->m[5] = 1.0f - 2.0f * (x * x + z * z);
    out->m[6] = 2.0f * (y * z + x * w);
    out->m[8] = 2.0f * (x * z + y * w);
    out->m[9] = 2.0f * (y * z - x * w);
    out->m[10] = 1.0f - 2.0f * (x * x + y * y);
}

void MatrixTranslation(Matrix *out, float x, float y, float z)
{
    *out = Identity();
    out->m[12] = x;
    out->m[13] = y;
    out->m[14] = z;
}

void MatrixMultiply(Matrix *out, const Matrix &a, const Matrix &b)
{
    // Collected in a local, since writing to an aliased out would overwrite elements still to be
    // read.
    Matrix r;
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
        {
            float s = 0.0f;
            for (int k = 0; k < 4; k++)
                s += a.m[row * 4 + k] * b.m[k * 4 + col];
            r.m[row * 4 + col] = s;
        }
    *out = r;
}

void MatrixTranspose(Matrix *out, const Matrix &in)
{
    Matrix r;
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
            r.m[col * 4 + row] = in.m[row * 4 + col];
    *out = r;
}

} // namespace dxmath
