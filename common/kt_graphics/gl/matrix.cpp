/*
 * Computes 4 x 4 transforms as 16 floats in column-major order, together with small vector
 * helpers. The translate, scale and rotate functions build one elementary matrix and multiply it
 * onto the right of `in`, so the operation added last acts first on a point. The projection and
 * view builders fill `out` from scratch. Inversion works through cofactors from the determinant
 * and minor functions, and unprojection uses it to turn a window position back into a point on a
 * plane.
 */
#include "matrix.h"

#include <cmath>
#include <cstring>

#include "ktreport.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

void AngleCosSin(float degrees, float* c, float* s) {
  float radians = static_cast<float>(degrees * kRadiansPerDegree);
  *c = std::cos(radians);
  *s = std::sin(radians);
}

// out = in x op; `in` may alias `out`.
void MultiplyOnRight(const float* in, const float* op, float* out) {
  Matrix4 product;
  MatrixMultiply(product, in, op);
  std::memcpy(out, product, sizeof product);
}

float Length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

bool CMatrixNxN::InRange(int row, int col, int rowLine, int colLine) const {
  bool ok = true;
  // Both indices are tested even when the first fails, so each bad one is reported with the line
  // its caller passed.
  if (row < 0 || row >= order_) {
    ReportAssertion(__FILE__, rowLine, 1);
    ok = false;
  }
  if (col < 0 || col >= order_) {
    ReportAssertion(__FILE__, colLine, 1);
    ok = false;
  }
  return ok;
}

float CMatrixNxN::Get(int row, int col) const {
  if (!InRange(row, col, __LINE__, __LINE__)) return 0.0f;
  return data_[row * order_ + col];
}

void CMatrixNxN::Set(int row, int col, float value) {
  if (!InRange(row, col, __LINE__, __LINE__)) return;
  data_[row * order_ + col] = value;
}

void MatrixLoadIdentity(float* m) {
  std::memset(m, 0, sizeof(Matrix4));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Row i of column j sits at 4 * j + i. `result` must not overlap a or b, because elements already
// written would be read again as input; MultiplyOnRight uses a temporary for this reason.
void MatrixMultiply(float* result, const float* a, const float* b) {
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
      result[4 * j + i] = sum;
    }
  }
}

void MatrixTranslate(float x, float y, float z, const float* in, float* out) {
  Matrix4 t;
  MatrixLoadIdentity(t);
  t[12] = x;
  t[13] = y;
  t[14] = z;
  // If `in` scales by 2 and x is 10, the point (1, 0, 0) is first moved to 11 and then scaled to
  // 22.
  MultiplyOnRight(in, t, out);
}

void MatrixTranslateInPlace(float x, float y, float z, float* m) { MatrixTranslate(x, y, z, m, m); }

void MatrixScale(float sx, float sy, float sz, const float* in, float* out) {
  Matrix4 s;
  MatrixLoadIdentity(s);
  s[0] = sx;
  s[5] = sy;
  s[10] = sz;
  MultiplyOnRight(in, s, out);
}

void MatrixRotateX(float degrees, const float* in, float* out) {
  float c, s;
  AngleCosSin(degrees, &c, &s);
  Matrix4 r;
  MatrixLoadIdentity(r);
  // A turn of +90 degrees carries +y to +z.
  r[5] = c;
  r[6] = s;
  r[9] = -s;
  r[10] = c;
  MultiplyOnRight(in, r, out);
}

void MatrixRotateY(float degrees, const float* in, float* out) {
  float c, s;
  AngleCosSin(degrees, &c, &s);
  Matrix4 r;
  MatrixLoadIdentity(r);
  // A turn of +90 degrees carries +z to +x, hence the signs opposite to those of the X and Z
  // versions.
  r[0] = c;
  r[2] = -s;
  r[8] = s;
  r[10] = c;
  MultiplyOnRight(in, r, out);
}

void MatrixRotateZ(float degrees, const float* in, float* out) {
  float c, s;
  AngleCosSin(degrees, &c, &s);
  Matrix4 r;
  MatrixLoadIdentity(r);
  // A turn of +90 degrees carries +x to +y.
  r[0] = c;
  r[1] = s;
  r[4] = -s;
  r[5] = c;
  MultiplyOnRight(in, r, out);
}

// The rows of the usual arbitrary-axis rotation stored one after the other: read
// column-major this is its transpose, the orientation the plan views are built on.
void MatrixRotateAboutLine(float degrees, float x1, float y1, float z1, float x2, float y2,
                           float z2, const float* in, float* out) {
  // The two points must differ: a zero axis stays zero and makes the whole upper 3 x 3 part zero.
  Vector3 axis = {x2 - x1, y2 - y1, z2 - z1};
  Vector3Normalize(&axis);
  const float u = axis.x, v = axis.y, w = axis.z;
  const float a = x1, b = y1, c = z1;
  float C, S;
  AngleCosSin(degrees, &C, &S);
  const float K = 1.0f - C;
  const float uu = u * u, vv = v * v, ww = w * w;
  Matrix4 l;
  // For a line through the origin this turns by -degrees: along +z at 90 degrees l[1] is -1 and
  // l[4] is 1, the reverse of MatrixRotateZ.
  l[0] = uu + (vv + ww) * C;
  l[1] = u * v * K - w * S;
  l[2] = u * w * K + v * S;
  l[3] = (a * (vv + ww) - u * (b * v + c * w)) * K + (b * w - c * v) * S;
  l[4] = u * v * K + w * S;
  l[5] = vv + (uu + ww) * C;
  l[6] = v * w * K - u * S;
  l[7] = (b * (uu + ww) - v * (a * u + c * w)) * K + (c * u - a * w) * S;
  l[8] = u * w * K - v * S;
  l[9] = v * w * K + u * S;
  l[10] = ww + (uu + vv) * C;
  l[11] = (c * (uu + vv) - w * (a * u + b * v)) * K + (a * v - b * u) * S;
  l[12] = l[13] = l[14] = 0.0f;
  l[15] = 1.0f;
  MultiplyOnRight(in, l, out);
}

void MatrixFrustum(float l, float r, float b, float t, float n, float f, float* out) {
  std::memset(out, 0, sizeof(Matrix4));
  out[0] = 2.0f * n / (r - l);
  out[5] = 2.0f * n / (t - b);
  out[8] = (r + l) / (r - l);
  out[9] = (t + b) / (t - b);
  out[10] = -(f + n) / (f - n);
  // Puts -z into w, so the later division by w shrinks distant points; z = -n then lands at depth
  // -1 and z = -f at +1.
  out[11] = -1.0f;
  out[14] = -2.0f * f * n / (f - n);
}

// The y terms use b - t: with a symmetric (-h, +h) y grows downwards, matching the
// frustum that the same callers build with (+h, -h).
void MatrixOrtho(float l, float r, float b, float t, float n, float f, float* out) {
  std::memset(out, 0, sizeof(Matrix4));
  out[0] = 2.0f / (r - l);
  // With b = -300 and t = 300, y = 300 maps to -1 and y = -300 to +1.
  out[5] = 2.0f / (b - t);
  out[10] = -2.0f / (f - n);
  out[12] = -(r + l) / (r - l);
  out[13] = -(b + t) / (b - t);
  out[14] = -(f + n) / (f - n);
  out[15] = 1.0f;
}

void MatrixLookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
                  float upX, float upY, float upZ, float* out) {
  Vector3 f = {centreX - eyeX, centreY - eyeY, centreZ - eyeZ};
  Vector3Normalize(&f);
  Vector3 s;
  // The up vector must not be parallel to the viewing direction, or this product is zero, stays
  // zero when normalized and flattens the view.
  Vector3CrossXYZ(&s, f.x, f.y, f.z, upX, upY, upZ);
  Vector3Normalize(&s);
  Vector3 u;
  Vector3CrossXYZ(&u, s.x, s.y, s.z, f.x, f.y, f.z);
  Vector3Normalize(&u);
  MatrixLoadIdentity(out);
  out[0] = s.x;
  out[4] = s.y;
  out[8] = s.z;
  out[1] = u.x;
  out[5] = u.y;
  out[9] = u.z;
  out[2] = -f.x;
  out[6] = -f.y;
  out[10] = -f.z;
  // Multiplied on the right, so points are moved relative to the eye before the axes above turn
  // them.
  MatrixTranslateInPlace(-eyeX, -eyeY, -eyeZ, out);
}

void MatrixTransformVector4(const float* m, float* v) {
  // Every component needs the old v, so the results are collected before v is overwritten.
  float result[4];
  for (int i = 0; i < 4; ++i) {
    result[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
  }
  std::memcpy(v, result, sizeof result);
}

void MatrixTransformXYZ(float* out, const float* m, float x, float y, float z) {
  float v[4] = {x, y, z, 1.0f};
  MatrixTransformVector4(m, v);
  // Copies four floats, w included, so `out` needs room for four.
  std::memcpy(out, v, sizeof v);
}

void MatrixTransformPoint(const float* m, Vector3* p) {
  float v[4] = {p->x, p->y, p->z, 1.0f};
  MatrixTransformVector4(m, v);
  // w is dropped without a division, so the result is a true position only for matrices that keep
  // w at 1.
  p->x = v[0];
  p->y = v[1];
  p->z = v[2];
}

void MatrixTransformDirection(const float* m, Vector3* v) {
  // Skips m[12] to m[14], so translation has no effect; the length changes with any scale in m.
  const float x = v->x, y = v->y, z = v->z;
  v->x = m[0] * x + m[4] * y + m[8] * z;
  v->y = m[1] * x + m[5] * y + m[9] * z;
  v->z = m[2] * x + m[6] * y + m[10] * z;
}

float MatrixDeterminant(const float* data, int order) {
  if (order < 2 || order > 5) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0.0f;
  }
  if (order == 2) return data[0] * data[3] - data[1] * data[2];
  float sum = 0.0f;
  for (int j = 0; j < order; ++j) {
    // Expands along the first row; this function and MatrixMinorDeterminant call each other with
    // the order falling by one until order 2 is solved directly.
    float term = data[j] * MatrixMinorDeterminant(data, order, 0, j);
    sum += (j % 2 == 0) ? term : -term;
  }
  return sum;
}

float MatrixMinorDeterminant(const float* data, int order, int row, int col) {
  if (order < 3 || order > 5) {  // the minor must itself have an order of 2 or more
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0.0f;
  }
  // Large enough for the biggest minor, 4 x 4 from an order of 5.
  float minor[16];
  MatrixMinor(data, minor, order, row, col);
  return MatrixDeterminant(minor, order - 1);
}

void MatrixMinor(const float* src, float* dst, int order, int row, int col) {
  if (order < 2 || order > 5) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  // row and col must be valid indices: dst receives (order - 1) squared values only when one row
  // and one column are skipped.
  int written = 0;
  for (int r = 0; r < order; ++r) {
    if (r == row) continue;
    for (int c = 0; c < order; ++c) {
      if (c == col) continue;
      dst[written++] = src[r * order + c];
    }
  }
}

int MatrixInvert(const float* m, float* out) {
  float determinant = MatrixDeterminant(m, 4);
  // `out` is left untouched for a singular matrix, so callers must check the result.
  if (determinant == 0.0f) return 0;
  Matrix4 adjugate;
  CMatrixNxN view(adjugate, 4);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The minors read m row by row although it is stored by columns. The result still fits,
      // because the inverse of a transpose is the transpose of the inverse.
      float cofactor = MatrixMinorDeterminant(m, 4, r, c);
      if ((r + c) % 2 != 0) cofactor = -cofactor;
      view.Set(c, r, cofactor / determinant);
    }
  }
  // Copied only at the end, so `out` may be the same array as m.
  std::memcpy(out, adjugate, sizeof adjugate);
  return 1;
}

void MatrixUnprojectToPlane(Vector3* out, const float* mvp, float width, float height, float x,
                            float y, int axis, float offset) {
  *out = {0.0f, 0.0f, 0.0f};
  Matrix4 inverse;
  // Each early return leaves the zero vector set above, which looks the same as a hit at the
  // origin.
  if (MatrixInvert(mvp, inverse) == 0) return;
  // Window to clip coordinates, with y turned over: in a window 800 x 600, (400, 0) becomes (0,
  // 1).
  const float nx = 2.0f * x / width - 1.0f;
  const float ny = 1.0f - 2.0f * y / height;
  // Depths 0 and 1 are two points on the same line of sight, enough to give its direction.
  float nearPoint[4] = {nx, ny, 0.0f, 1.0f};
  float farPoint[4] = {nx, ny, 1.0f, 1.0f};
  MatrixTransformVector4(inverse, nearPoint);
  MatrixTransformVector4(inverse, farPoint);
  if (nearPoint[3] == 0.0f || farPoint[3] == 0.0f) return;
  Vector3 nearV = {nearPoint[0] / nearPoint[3], nearPoint[1] / nearPoint[3], nearPoint[2] / nearPoint[3]};
  Vector3 farV = {farPoint[0] / farPoint[3], farPoint[1] / farPoint[3], farPoint[2] / farPoint[3]};
  Vector3 direction = {farV.x - nearV.x, farV.y - nearV.y, farV.z - nearV.z};
  Vector3Normalize(&direction);
  // Axis 0 selects the plane z = offset, 1 selects y = offset and other values x = offset.
  Vector3 normal = axis == 0 ? Vector3{0, 0, 1} : axis == 1 ? Vector3{0, 1, 0} : Vector3{1, 0, 0};
  float facing = Vector3Dot(normal.x, normal.y, normal.z, direction.x, direction.y, direction.z);
  // A line of sight nearly parallel to the plane has no usable crossing and would make the
  // division below blow up.
  if (std::fabs(facing) < 1e-6f) return;
  // From nearV.z = 5 with direction z = -1 and offset 0, t is (0 - 5) / -1 = 5. A negative t is
  // accepted, so the plane may lie behind nearV.
  float t = (offset - Vector3Dot(normal.x, normal.y, normal.z, nearV.x, nearV.y, nearV.z)) / facing;
  *out = {nearV.x + t * direction.x, nearV.y + t * direction.y, nearV.z + t * direction.z};
}

void Vector3Add(Vector3* out, float ax, float ay, float az, float bx, float by, float bz) {
  *out = {ax + bx, ay + by, az + bz};
}

void Vector3Sub(Vector3* out, float ax, float ay, float az, float bx, float by, float bz) {
  *out = {ax - bx, ay - by, az - bz};
}

void Vector3CrossXYZ(Vector3* out, float ax, float ay, float az, float bx, float by, float bz) {
  *out = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

void Vector3Cross(const Vector3* a, const Vector3* b, Vector3* out) {
  // The components are passed by value, so `out` may be a or b.
  Vector3CrossXYZ(out, a->x, a->y, a->z, b->x, b->y, b->z);
}

float Vector3Dot(float ax, float ay, float az, float bx, float by, float bz) {
  return ax * bx + ay * by + az * bz;
}

void Vector3Normalize(Vector3* v) {
  float length = Length(*v);
  // A zero vector has no direction and is left as it is, which avoids dividing by zero.
  if (length == 0.0f) return;
  v->x /= length;
  v->y /= length;
  v->z /= length;
}

void RotatePoint2DFloats(float degrees, float* xy) {
  float c, s;
  AngleCosSin(degrees, &c, &s);
  // Both old coordinates are saved, as xy[0] is overwritten before xy[1] is computed; (1, 0) at 90
  // degrees becomes (0, 1) up to rounding.
  const float x = xy[0], y = xy[1];
  xy[0] = x * c - y * s;
  xy[1] = x * s + y * c;
}
