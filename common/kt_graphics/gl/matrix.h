#pragma once
// 4x4 float matrices in column-major order (element of row r, column c at 4 * c + r) and
// three-float vectors: the arithmetic behind every GL draw and the 3-D floor plans.
// Operations combined with an input matrix multiply on the right (out = in x Op), so
// they act on vertices before what `in` already holds.

typedef float Matrix4[16];

struct Vector3 {
  float x;
  float y;
  float z;
};

// A row-major n x n view over caller storage, for the determinant functions.
class CMatrixNxN {
 public:
  CMatrixNxN(float* data, int order) : data_(data), order_(order) {}
  // Out-of-range indices are reported and then not accessed (Get answers 0).
  float Get(int row, int col) const;
  void Set(int row, int col, float value);

 private:
  bool InRange(int row, int col, int rowLine, int colLine) const;
  float* data_;
  int order_;
};

void MatrixLoadIdentity(float* m);
void MatrixMultiply(float* result, const float* a, const float* b);
void MatrixTranslate(float x, float y, float z, const float* in, float* out);
void MatrixTranslateInPlace(float x, float y, float z, float* m);
void MatrixScale(float sx, float sy, float sz, const float* in, float* out);
void MatrixRotateX(float degrees, const float* in, float* out);
void MatrixRotateY(float degrees, const float* in, float* out);
void MatrixRotateZ(float degrees, const float* in, float* out);
void MatrixRotateAboutLine(float degrees, float x1, float y1, float z1, float x2, float y2,
                           float z2, const float* in, float* out);
void MatrixFrustum(float left, float right, float bottom, float top, float nearZ, float farZ,
                   float* out);
void MatrixOrtho(float left, float right, float bottom, float top, float nearZ, float farZ,
                 float* out);
void MatrixLookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY,
                  float centreZ, float upX, float upY, float upZ, float* out);

void MatrixTransformVector4(const float* m, float* v);
void MatrixTransformXYZ(float* out, const float* m, float x, float y, float z);
void MatrixTransformPoint(const float* m, Vector3* p);
void MatrixTransformDirection(const float* m, Vector3* v);

float MatrixDeterminant(const float* data, int order);
float MatrixMinorDeterminant(const float* data, int order, int row, int col);
void MatrixMinor(const float* src, float* dst, int order, int row, int col);
// 1 with out = m^-1; 0 with out untouched when m is singular.
int MatrixInvert(const float* m, float* out);
// Where the ray under screen point (x, y) meets the plane n . p = offset, n = z (axis 0),
// y (axis 1) or x (axis 2); (0, 0, 0) for a ray parallel to the plane or a singular mvp.
void MatrixUnprojectToPlane(Vector3* out, const float* mvp, float width, float height, float x,
                            float y, int axis, float offset);

void Vector3Add(Vector3* out, float ax, float ay, float az, float bx, float by, float bz);
void Vector3Sub(Vector3* out, float ax, float ay, float az, float bx, float by, float bz);
void Vector3CrossXYZ(Vector3* out, float ax, float ay, float az, float bx, float by, float bz);
void Vector3Cross(const Vector3* a, const Vector3* b, Vector3* out);
float Vector3Dot(float ax, float ay, float az, float bx, float by, float bz);
void Vector3Normalize(Vector3* v);

// Rotates a two-float point (x then y) about the origin, in place.
template <typename Point2D>
void RotatePoint2D(float degrees, Point2D* point);
void RotatePoint2DFloats(float degrees, float* xy);

template <typename Point2D>
void RotatePoint2D(float degrees, Point2D* point) {
  float xy[2] = {static_cast<float>(point->x), static_cast<float>(point->y)};
  RotatePoint2DFloats(degrees, xy);
  point->x = xy[0];
  point->y = xy[1];
}
