/*
 * Does the arithmetic behind node transforms, converting rotations between Euler degrees,
 * quaternions and matrices. Euler angles become a quaternion, the quaternion becomes matrix
 * columns, and the angles are read back from those columns, so a quaternion reaches Euler form
 * through a temporary matrix. Matrices are composed as T * R * S and taken apart again by
 * measuring their columns, which loses any shear. Zero lengths, zero scales and singular matrices
 * get a defined result, not an error.
 */
#include "FbxMath.h"

#include <cmath>
#include <utility>

namespace {

const double kDegToRad = 3.14159265358979323846 / 180.0;
const double kRadToDeg = 180.0 / 3.14159265358979323846;

// Euler XYZ (degrees) of a 3x3 rotation given by its columns c0, c1, c2
// (math form M[r][c] = c_c[r]); M = Rz * Ry * Rx.
FbxVector4 EulerFromColumns(const double c0[3], const double c1[3], const double c2[3])
{
    // M[2][0] = -sin y
    double sy = -c0[2];
    double x, y, z;
    if (sy >= 0.9999999999)
    {
        // Here the X and Z turns share one axis and only x - z can be recovered, so z is fixed at
        // 0: (30, 90, 10) comes back as (20, 90, 0). The limit also keeps values rounded slightly
        // past 1 away from asin, which would return NaN.
        y = 90.0 * kDegToRad;
        z = 0.0;
        x = std::atan2(c1[0], c1[1]);   // M[0][1] = sin(x - z), M[1][1] = cos(x - z)
    }
    else if (sy <= -0.9999999999)
    {
        // At this pole only x + z is known, so (30, -90, 10) comes back as (40, -90, 0).
        y = -90.0 * kDegToRad;
        z = 0.0;
        x = std::atan2(-c1[0], c1[1]);  // M[0][1] = -sin(x + z), M[1][1] = cos(x + z)
    }
    else
    {
        // asin gives y between -90 and 90 degrees, where cos y is positive, so that factor cancels
        // in both atan2 calls without changing the quadrant.
        y = std::asin(sy);
        x = std::atan2(c1[2], c2[2]);   // M[2][1], M[2][2]
        z = std::atan2(c0[1], c0[0]);   // M[1][0], M[0][0]
    }
    return FbxVector4(x * kRadToDeg, y * kRadToDeg, z * kRadToDeg, 0.0);
}

} // namespace

FbxDouble3::FbxDouble3(const FbxVector4 &v) : mData{v[0], v[1], v[2]} {}

void FbxVector4::SetXYZ(const FbxQuaternion &q)
{
    FbxVector4 e = q.DecomposeSphericalXYZ();
    mData[0] = e[0];
    mData[1] = e[1];
    mData[2] = e[2];
}

// w is added too: two points with the default w of 1 sum to w = 2.
FbxVector4 FbxVector4::operator+(const FbxVector4 &o) const
{
    return FbxVector4(mData[0] + o[0], mData[1] + o[1], mData[2] + o[2], mData[3] + o[3]);
}

FbxVector4 FbxVector4::operator-(const FbxVector4 &o) const
{
    return FbxVector4(mData[0] - o[0], mData[1] - o[1], mData[2] - o[2], mData[3] - o[3]);
}

FbxVector4 FbxVector4::operator*(double s) const
{
    return FbxVector4(mData[0] * s, mData[1] * s, mData[2] * s, mData[3] * s);
}

FbxVector4 FbxVector4::operator-() const
{
    return FbxVector4(-mData[0], -mData[1], -mData[2], -mData[3]);
}

// Exact comparison that includes w, so a GetS() result (w = 0) differs from FbxVector4(1, 1, 1),
// whose w defaults to 1.
bool FbxVector4::operator==(const FbxVector4 &o) const
{
    return mData[0] == o[0] && mData[1] == o[1] && mData[2] == o[2] && mData[3] == o[3];
}

double FbxVector4::Length() const
{
    return std::sqrt(DotProduct(*this));
}

double FbxVector4::DotProduct(const FbxVector4 &o) const
{
    return mData[0] * o[0] + mData[1] * o[1] + mData[2] * o[2];
}

FbxVector4 FbxVector4::CrossProduct(const FbxVector4 &o) const
{
    return FbxVector4(mData[1] * o[2] - mData[2] * o[1], mData[2] * o[0] - mData[0] * o[2],
                      mData[0] * o[1] - mData[1] * o[0], 0.0);
}

// A zero vector is left as it is and 0 is returned, which a caller can test; w is not divided.
double FbxVector4::Normalize()
{
    double len = Length();
    if (len > 0.0)
    {
        mData[0] /= len;
        mData[1] /= len;
        mData[2] /= len;
    }
    return len;
}

FbxQuaternion FbxQuaternion::operator*(const FbxQuaternion &o) const
{
    const double ax = mData[0], ay = mData[1], az = mData[2], aw = mData[3];
    const double bx = o[0], by = o[1], bz = o[2], bw = o[3];
    return FbxQuaternion(aw * bx + ax * bw + ay * bz - az * by,
                         aw * by - ax * bz + ay * bw + az * bx,
                         aw * bz + ax * by - ay * bx + az * bw,
                         aw * bw - ax * bx - ay * by - az * bz);
}

// Compares components, not rotations: q and -q turn alike but are unequal.
bool FbxQuaternion::operator==(const FbxQuaternion &o) const
{
    return mData[0] == o[0] && mData[1] == o[1] && mData[2] == o[2] && mData[3] == o[3];
}

double FbxQuaternion::Length() const
{
    return std::sqrt(mData[0] * mData[0] + mData[1] * mData[1] + mData[2] * mData[2] + mData[3] * mData[3]);
}

void FbxQuaternion::Normalize()
{
    double len = Length();
    if (len > 0.0)
        for (double &d : mData)
            d /= len;
}

// Divides the conjugate by the squared length, so the quaternion need not be of unit length: (0,
// 0, 0, 2) gives w = 2 / 4 = 0.5. Zero has no inverse and gives the identity.
FbxQuaternion FbxQuaternion::Inverse() const
{
    double n = mData[0] * mData[0] + mData[1] * mData[1] + mData[2] * mData[2] + mData[3] * mData[3];
    if (n == 0.0)
        return FbxQuaternion();
    return FbxQuaternion(-mData[0] / n, -mData[1] / n, -mData[2] / n, mData[3] / n);
}

void FbxQuaternion::ComposeSphericalXYZ(const FbxVector4 &euler)
{
    // Quaternions are built from half angles: (90, 0, 0) gives hx = 45 degrees and the result
    // (0.7071, 0, 0, 0.7071).
    const double hx = euler[0] * kDegToRad * 0.5, hy = euler[1] * kDegToRad * 0.5, hz = euler[2] * kDegToRad * 0.5;
    const double cx = std::cos(hx), sx = std::sin(hx);
    const double cy = std::cos(hy), sy = std::sin(hy);
    const double cz = std::cos(hz), sz = std::sin(hz);
    // qz * qy * qx
    mData[0] = sx * cy * cz - cx * sy * sz;
    mData[1] = cx * sy * cz + sx * cy * sz;
    mData[2] = cx * cy * sz - sx * sy * cz;
    mData[3] = cx * cy * cz + sx * sy * sz;
}

FbxVector4 FbxQuaternion::DecomposeSphericalXYZ() const
{
    // Through the rotation matrix, which handles the poles (Y = +-90) well.
    FbxAMatrix m;
    // Unit scale leaves the columns a pure rotation, as EulerFromColumns needs.
    m.SetTQS(FbxVector4(0, 0, 0), *this, FbxVector4(1, 1, 1));
    return EulerFromColumns(m.mData[0], m.mData[1], m.mData[2]);
}

// mData[c][r] holds the math matrix element M[r][c].

FbxAMatrix::FbxAMatrix()
{
    SetIdentity();
}

FbxAMatrix::FbxAMatrix(const FbxVector4 &t, const FbxVector4 &r, const FbxVector4 &s)
{
    SetTRS(t, r, s);
}

void FbxAMatrix::SetIdentity()
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            mData[i][j] = i == j ? 1.0 : 0.0;
}

FbxVector4 FbxAMatrix::GetRow(int row) const
{
    return FbxVector4(mData[row][0], mData[row][1], mData[row][2], mData[row][3]);
}

void FbxAMatrix::SetRow(int row, const FbxVector4 &v)
{
    for (int j = 0; j < 4; j++)
        mData[row][j] = v[j];
}

// A column of the storage is a row of the mathematical matrix, so the translation comes from
// GetRow(3), not from here. The index is not checked and must be 0 to 3.
FbxVector4 FbxAMatrix::GetColumn(int col) const
{
    return FbxVector4(mData[0][col], mData[1][col], mData[2][col], mData[3][col]);
}

void FbxAMatrix::SetColumn(int col, const FbxVector4 &v)
{
    for (int i = 0; i < 4; i++)
        mData[i][col] = v[i];
}

void FbxAMatrix::SetTRS(const FbxVector4 &t, const FbxVector4 &r, const FbxVector4 &s)
{
    FbxQuaternion q;
    q.ComposeSphericalXYZ(r);
    SetTQS(t, q, s);
}

void FbxAMatrix::SetTQS(const FbxVector4 &t, const FbxQuaternion &qin, const FbxVector4 &s)
{
    // The formulas below hold for unit quaternions only, hence the normalized copy. A zero
    // quaternion stays zero and turns them into the identity rotation.
    FbxQuaternion q = qin;
    q.Normalize();
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Rotation matrix columns (math form).
    double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
        {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
        {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)},
    };
    for (int c = 0; c < 3; c++)
    {
        // Scaling whole columns gives R * S, so the scale acts before the rotation.
        for (int k = 0; k < 3; k++)
            mData[c][k] = r[c][k] * s[c];
        mData[c][3] = 0.0;
    }
    mData[3][0] = t[0];
    mData[3][1] = t[1];
    mData[3][2] = t[2];
    mData[3][3] = 1.0;
}

// Leaves the 3x3 part untouched, shear included, whereas SetR, SetQ and SetS rebuild the whole
// matrix.
void FbxAMatrix::SetT(const FbxVector4 &t)
{
    mData[3][0] = t[0];
    mData[3][1] = t[1];
    mData[3][2] = t[2];
    mData[3][3] = 1.0;
}

void FbxAMatrix::SetR(const FbxVector4 &r)
{
    SetTRS(GetT(), r, GetS());
}

void FbxAMatrix::SetQ(const FbxQuaternion &q)
{
    SetTQS(GetT(), q, GetS());
}

// The rotation is read back from the current columns, so after a scale of (0, 0, 0) it is gone and
// a later SetS cannot restore it.
void FbxAMatrix::SetS(const FbxVector4 &s)
{
    SetTQS(GetT(), GetQ(), s);
}

FbxVector4 FbxAMatrix::GetT() const
{
    return FbxVector4(mData[3][0], mData[3][1], mData[3][2], 1.0);
}

FbxVector4 FbxAMatrix::GetS() const
{
    double sx = std::sqrt(mData[0][0] * mData[0][0] + mData[0][1] * mData[0][1] + mData[0][2] * mData[0][2]);
    double sy = std::sqrt(mData[1][0] * mData[1][0] + mData[1][1] * mData[1][1] + mData[1][2] * mData[1][2]);
    double sz = std::sqrt(mData[2][0] * mData[2][0] + mData[2][1] * mData[2][1] + mData[2][2] * mData[2][2]);
    double det = mData[0][0] * (mData[1][1] * mData[2][2] - mData[2][1] * mData[1][2]) -
                 mData[1][0] * (mData[0][1] * mData[2][2] - mData[2][1] * mData[0][2]) +
                 mData[2][0] * (mData[0][1] * mData[1][2] - mData[1][1] * mData[0][2]);
    // Column lengths cannot tell which axis was mirrored, so X takes the sign: (1, -1, 1) comes
    // back as (-1, 1, 1), and GetR supplies the half turn about Z that makes up the difference.
    if (det < 0)
        sx = -sx;
    return FbxVector4(sx, sy, sz, 0.0);
}

FbxVector4 FbxAMatrix::GetR() const
{
    FbxVector4 s = GetS();
    double c[3][3];
    // Dividing by the signed scale takes the mirroring out as well. A column of scale 0 has no
    // direction left, so the matching unit axis replaces it.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            c[i][k] = s[i] != 0.0 ? mData[i][k] / s[i] : (i == k ? 1.0 : 0.0);
    return EulerFromColumns(c[0], c[1], c[2]);
}

FbxQuaternion FbxAMatrix::GetQ() const
{
    // The sign of a quaternion is not kept: a matrix set from (0, 0, 0, -1) returns (0, 0, 0, 1).
    FbxQuaternion q;
    q.ComposeSphericalXYZ(GetR());
    return q;
}

FbxAMatrix FbxAMatrix::operator*(const FbxAMatrix &o) const
{
    // (A * B) column j = A * (B column j)
    FbxAMatrix r;
    // The sums go into r, so both operands may be the same matrix.
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; k++)
                sum += mData[k][i] * o.mData[j][k];
            r.mData[j][i] = sum;
        }
    return r;
}

bool FbxAMatrix::operator==(const FbxAMatrix &o) const
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (mData[i][j] != o.mData[i][j])
                return false;
    return true;
}

FbxAMatrix FbxAMatrix::Transpose() const
{
    FbxAMatrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.mData[i][j] = mData[j][i];
    return r;
}

FbxAMatrix FbxAMatrix::Inverse() const
{
    // General 4x4 inverse by Gauss-Jordan elimination with partial pivoting.
    double a[4][8];
    // The storage is the transpose of the mathematical matrix, but the inverse of a transpose is
    // the transpose of the inverse, so working on it directly gives a result in the same layout.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
        {
            a[i][j] = mData[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; col++)
    {
        // Taking the largest remaining value as pivot limits rounding errors and avoids dividing
        // by a zero on the diagonal.
        int pivot = col;
        for (int r = col + 1; r < 4; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (a[pivot][col] == 0.0)
            return FbxAMatrix();   // singular: identity
        if (pivot != col)
            for (int j = 0; j < 8; j++)
                std::swap(a[pivot][j], a[col][j]);
        double inv = 1.0 / a[col][col];
        for (int j = 0; j < 8; j++)
            a[col][j] *= inv;
        // Clearing the rows above the pivot as well as those below turns the left half into the
        // identity, leaving the inverse in the right half.
        for (int r = 0; r < 4; r++)
            if (r != col && a[r][col] != 0.0)
            {
                // Copied first, because the loop overwrites a[r][col] while the factor is still
                // needed.
                double f = a[r][col];
                for (int j = 0; j < 8; j++)
                    a[r][j] -= f * a[col][j];
            }
    }
    FbxAMatrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.mData[i][j] = a[i][j + 4];
    return r;
}

// With scale 2 and translation (5, 0, 0), the point (1, 0, 0) becomes (7, 0, 0).
FbxVector4 FbxAMatrix::MultT(const FbxVector4 &p) const
{
    FbxVector4 r(0, 0, 0, 0);
    for (int i = 0; i < 4; i++)
        r[i] = mData[0][i] * p[0] + mData[1][i] * p[1] + mData[2][i] * p[2] + mData[3][i] * 1.0;
    return r;
}

// The scale still applies, so a unit direction may not stay one; the result has w = 0.
FbxVector4 FbxAMatrix::MultR(const FbxVector4 &d) const
{
    FbxVector4 r(0, 0, 0, 0);
    for (int i = 0; i < 3; i++)
        r[i] = mData[0][i] * d[0] + mData[1][i] * d[1] + mData[2][i] * d[2];
    return r;
}
