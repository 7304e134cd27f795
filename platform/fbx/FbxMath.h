#ifndef COBALT_FBX_MATH_H
#define COBALT_FBX_MATH_H

// Vectors, quaternions and affine matrices of the FBX scene model.
//
// Angles are Euler angles in degrees in the XYZ order: X is applied first,
// then Y, then Z, so the rotation matrix is Rz * Ry * Rx.
//
// FbxAMatrix keeps its 16 values in four rows of four, the translation in
// row 3 (the layout of the FBX file, "column-major" in mathematical terms).
// Product order is the usual one for node transforms: global = parent * local.

#include <cstdint>

typedef int64_t FbxLongLong;
typedef uint64_t FbxULongLong;
typedef double FbxDouble;
typedef float FbxFloat;
typedef bool FbxBool;
typedef int FbxInt;

class FbxVector4;

struct FbxDouble3
{
    double mData[3];

    FbxDouble3() : mData{0.0, 0.0, 0.0} {}
    FbxDouble3(double x, double y, double z) : mData{x, y, z} {}
    FbxDouble3(const FbxVector4 &v);

    double &operator[](int i) { return mData[i]; }
    const double &operator[](int i) const { return mData[i]; }
    bool operator==(const FbxDouble3 &o) const
    {
        return mData[0] == o.mData[0] && mData[1] == o.mData[1] && mData[2] == o.mData[2];
    }
    bool operator!=(const FbxDouble3 &o) const { return !(*this == o); }
};

class FbxVector2
{
public:
    double mData[2];

    FbxVector2() : mData{0.0, 0.0} {}
    FbxVector2(double x, double y) : mData{x, y} {}

    double &operator[](int i) { return mData[i]; }
    const double &operator[](int i) const { return mData[i]; }
    void Set(double x, double y) { mData[0] = x; mData[1] = y; }
    bool operator==(const FbxVector2 &o) const { return mData[0] == o.mData[0] && mData[1] == o.mData[1]; }
    bool operator!=(const FbxVector2 &o) const { return !(*this == o); }
};

class FbxQuaternion;

class FbxVector4
{
public:
    double mData[4];

    FbxVector4() : mData{0.0, 0.0, 0.0, 1.0} {}
    FbxVector4(double x, double y, double z, double w = 1.0) : mData{x, y, z, w} {}
    FbxVector4(const FbxDouble3 &v) : mData{v[0], v[1], v[2], 1.0} {}

    double &operator[](int i) { return mData[i]; }
    const double &operator[](int i) const { return mData[i]; }
    void Set(double x, double y, double z, double w = 1.0)
    {
        mData[0] = x; mData[1] = y; mData[2] = z; mData[3] = w;
    }

    // Sets x, y, z to the XYZ Euler angles in degrees of the rotation q; w is kept.
    void SetXYZ(const FbxQuaternion &q);

    FbxVector4 operator+(const FbxVector4 &o) const;
    FbxVector4 operator-(const FbxVector4 &o) const;
    FbxVector4 operator*(double s) const;
    FbxVector4 operator-() const;
    bool operator==(const FbxVector4 &o) const;
    bool operator!=(const FbxVector4 &o) const { return !(*this == o); }

    // These take x, y and z only.
    double Length() const;
    double DotProduct(const FbxVector4 &o) const;
    FbxVector4 CrossProduct(const FbxVector4 &o) const;
    double Normalize();   // returns the former length
};

class FbxQuaternion
{
public:
    double mData[4];   // x, y, z, w

    FbxQuaternion() : mData{0.0, 0.0, 0.0, 1.0} {}
    FbxQuaternion(double x, double y, double z, double w = 1.0) : mData{x, y, z, w} {}

    double &operator[](int i) { return mData[i]; }
    const double &operator[](int i) const { return mData[i]; }
    void Set(double x, double y, double z, double w = 1.0)
    {
        mData[0] = x; mData[1] = y; mData[2] = z; mData[3] = w;
    }

    // Hamilton product: (a * b) rotates by b first, then by a.
    FbxQuaternion operator*(const FbxQuaternion &o) const;
    bool operator==(const FbxQuaternion &o) const;
    double Length() const;
    void Normalize();
    FbxQuaternion Inverse() const;

    // From / to XYZ Euler angles in degrees (x, y, z of the vector).
    void ComposeSphericalXYZ(const FbxVector4 &euler);
    FbxVector4 DecomposeSphericalXYZ() const;
};

class FbxAMatrix
{
public:
    double mData[4][4];   // mData[3] holds the translation

    FbxAMatrix();   // identity
    FbxAMatrix(const FbxVector4 &t, const FbxVector4 &r, const FbxVector4 &s);

    void SetIdentity();
    double Get(int row, int col) const { return mData[row][col]; }
    void Set(int row, int col, double v) { mData[row][col] = v; }
    FbxVector4 GetRow(int row) const;
    void SetRow(int row, const FbxVector4 &v);
    FbxVector4 GetColumn(int col) const;
    void SetColumn(int col, const FbxVector4 &v);
    // The 16 values in file order (translation in elements 12 to 14).
    const double *Buffer() const { return &mData[0][0]; }

    // T, R (Euler XYZ degrees) and S set the whole matrix T * R * S.
    void SetTRS(const FbxVector4 &t, const FbxVector4 &r, const FbxVector4 &s);
    void SetTQS(const FbxVector4 &t, const FbxQuaternion &q, const FbxVector4 &s);
    // Each setter below keeps the other two parts as GetT/GetQ/GetS see them.
    void SetT(const FbxVector4 &t);
    void SetR(const FbxVector4 &r);
    void SetQ(const FbxQuaternion &q);
    void SetS(const FbxVector4 &s);

    FbxVector4 GetT() const;
    FbxVector4 GetR() const;   // Euler XYZ degrees
    FbxQuaternion GetQ() const;
    FbxVector4 GetS() const;   // negative determinant: X scale negated

    FbxAMatrix Inverse() const;
    FbxAMatrix Transpose() const;
    FbxAMatrix operator*(const FbxAMatrix &o) const;
    FbxAMatrix &operator*=(const FbxAMatrix &o) { return *this = *this * o; }
    bool operator==(const FbxAMatrix &o) const;
    bool operator!=(const FbxAMatrix &o) const { return !(*this == o); }

    // The point p (w taken as 1) transformed by the matrix.
    FbxVector4 MultT(const FbxVector4 &p) const;
    // The direction d (translation ignored) transformed by the matrix.
    FbxVector4 MultR(const FbxVector4 &d) const;
};

#endif
