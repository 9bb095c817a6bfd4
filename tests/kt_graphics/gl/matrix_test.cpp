/*
 * Checks the matrix and vector functions in two ways: against GLM, whose column-major layout they
 * share, and against hand-worked numbers where conventions or edge cases matter. The latter cover
 * the flipped y of the ortho matrix, the direction of rotations, singular and zero input, and
 * out-of-range elements. One test chains view, projection and multiplication and then goes back
 * from a pixel to a point.
 */
#include "matrix.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "report_capture.h"

namespace {

void ExpectMatrixNear(const float* actual, const float* expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

void Transform(const float* m, float x, float y, float z, float w, float* out) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
  MatrixTransformVector4(m, out);
}

TEST(Matrix, FrustumLookAtAndInverseAgreeWithGlm) {
  struct FrustumCase { float l, r, b, t, n, f; } frustums[] = {
      {-1, 1, -1, 1, 1, 10}, {-257, 256, 144, -144, 500, 3000}, {-3, 5, -2, 7, 0.5f, 100}};
  for (const auto& c : frustums) {
    Matrix4 ours;
    MatrixFrustum(c.l, c.r, c.b, c.t, c.n, c.f, ours);
    glm::mat4 theirs = glm::frustum(c.l, c.r, c.b, c.t, c.n, c.f);
    // In the second case the depth term is -2 * 3000 * 500 / 2500 = -1200, where neighbouring
    // floats are more than 0.0001 apart, so that element has to match exactly.
    ExpectMatrixNear(ours, glm::value_ptr(theirs), 1e-4f);
  }
  struct LookAtCase { float ex, ey, ez, cx, cy, cz, ux, uy, uz; } looks[] = {
      {0, 0, 1.5f, 0, 0, 0, 0, 1, 0}, {3, -2, 7, 1, 1, 1, 0, 0, 1}, {-5, 4, 2, 0, 0, -3, 0.2f, 1, 0}};
  for (const auto& c : looks) {
    Matrix4 ours;
    MatrixLookAt(c.ex, c.ey, c.ez, c.cx, c.cy, c.cz, c.ux, c.uy, c.uz, ours);
    glm::mat4 theirs = glm::lookAt(glm::vec3(c.ex, c.ey, c.ez), glm::vec3(c.cx, c.cy, c.cz),
                                   glm::vec3(c.ux, c.uy, c.uz));
    ExpectMatrixNear(ours, glm::value_ptr(theirs));
  }
  Matrix4 m;
  MatrixLookAt(3, -2, 7, 1, 1, 1, 0, 0, 1, m);
  // Source and destination are the same matrix here, so these calls also need to work in place.
  MatrixRotateX(33, m, m);
  MatrixScale(2, 3, 0.5f, m, m);
  Matrix4 inverse;
  ASSERT_EQ(MatrixInvert(m, inverse), 1);
  glm::mat4 theirs = glm::inverse(glm::make_mat4(m));
  ExpectMatrixNear(inverse, glm::value_ptr(theirs), 1e-4f);
}

TEST(Matrix, MultiplyTranslateScaleRotateMatchGlm) {
  glm::mat4 base = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  base = glm::rotate(base, glm::radians(20.0f), glm::vec3(0, 0, 1));
  Matrix4 in;
  std::memcpy(in, glm::value_ptr(base), sizeof in);
  Matrix4 out;
  // Each call starts from the same input, and its step is multiplied on the right: a point is
  // moved, scaled or turned by the step first and by the base after it.
  MatrixTranslate(4, -5, 6, in, out);
  ExpectMatrixNear(out, glm::value_ptr(glm::translate(base, glm::vec3(4, -5, 6))));
  MatrixScale(2, 3, 4, in, out);
  ExpectMatrixNear(out, glm::value_ptr(glm::scale(base, glm::vec3(2, 3, 4))));
  MatrixRotateX(30, in, out);
  ExpectMatrixNear(out, glm::value_ptr(glm::rotate(base, glm::radians(30.0f), glm::vec3(1, 0, 0))));
  MatrixRotateY(-75, in, out);
  ExpectMatrixNear(out, glm::value_ptr(glm::rotate(base, glm::radians(-75.0f), glm::vec3(0, 1, 0))));
  MatrixRotateZ(190, in, out);
  ExpectMatrixNear(out, glm::value_ptr(glm::rotate(base, glm::radians(190.0f), glm::vec3(0, 0, 1))));
  Matrix4 product;
  MatrixMultiply(product, in, out);
  ExpectMatrixNear(product, glm::value_ptr(base * glm::make_mat4(out)), 1e-4f);
}

TEST(Matrix, EdgeCasesOfTheSystem) {
  Matrix4 identity, m;
  MatrixLoadIdentity(identity);
  float v[4];

  MatrixRotateZ(90, identity, m);
  Transform(m, 1, 0, 0, 1, v);
  EXPECT_NEAR(v[0], 0, 1e-6f);
  EXPECT_NEAR(v[1], 1, 1e-6f);
  EXPECT_NEAR(v[3], 1, 1e-6f);

  // Read column-major, the line rotation turns the other way round.
  MatrixRotateAboutLine(90, 0, 0, 0, 0, 0, 1, identity, m);
  Transform(m, 1, 0, 0, 1, v);
  EXPECT_NEAR(v[0], 0, 1e-6f);
  EXPECT_NEAR(v[1], -1, 1e-6f);
  EXPECT_NEAR(v[2], 0, 1e-6f);

  // The ortho flips y: the top of a symmetric volume lands at the bottom.
  MatrixOrtho(-1, 1, -1, 1, -1, 1, m);
  Transform(m, 0, 1, 0, 1, v);
  EXPECT_NEAR(v[1], -1, 1e-6f);

  Matrix4 zeroRow, untouched;
  MatrixLoadIdentity(zeroRow);
  // In column-major order these four are the second row. With it zero the determinant is zero, so
  // the inversion must return 0 and not write its output.
  zeroRow[1] = zeroRow[5] = zeroRow[9] = zeroRow[13] = 0;
  for (float& value : untouched) value = 42;
  EXPECT_EQ(MatrixInvert(zeroRow, untouched), 0);
  EXPECT_EQ(untouched[0], 42);

  Matrix4 translation, inverse;
  MatrixTranslate(3, 4, 5, identity, translation);
  ASSERT_EQ(MatrixInvert(translation, inverse), 1);
  EXPECT_NEAR(inverse[12], -3, 1e-6f);
  EXPECT_NEAR(inverse[13], -4, 1e-6f);
  EXPECT_NEAR(inverse[14], -5, 1e-6f);

  Vector3 zero = {0, 0, 0};
  Vector3Normalize(&zero);
  EXPECT_EQ(zero.x, 0);
  EXPECT_EQ(zero.y, 0);
  EXPECT_EQ(zero.z, 0);
}

TEST(Matrix, UnprojectFindsThePlanePointUnderTheCursor) {
  // The viewer's own projection: a point (x, y) of the plane z = 0 lands on pixel (x, y).
  const float W = 1024, H = 576;
  Matrix4 view, model, projection, combined, viewModel;
  MatrixLookAt(0, 0, 1.5f, 0, 0, 0, 0, 1, 0, view);
  MatrixLoadIdentity(model);
  float nearZ = (W / 1024 + H / 576) / 2 * 500, farZ = (W / 1024 + H / 576) / 2 * 3000;
  MatrixFrustum(1 - W / 4, W / 4, H / 4, -H / 4, nearZ, farZ, projection);
  // The shift puts the plane z = 0 at about 1000 + 1.5 from the eye, twice the nearZ of 500. The
  // frustum there is twice its near size of 511 by 288, so one unit covers about one pixel, and
  // moving by half the window brings the origin to the corner. The small deviations are why the
  // hit gets a tolerance of 1.5.
  MatrixTranslateInPlace(-W / 2, -H / 2, -2 * nearZ, projection);
  MatrixMultiply(viewModel, view, model);
  MatrixMultiply(combined, projection, viewModel);
  Vector3 hit;
  MatrixUnprojectToPlane(&hit, combined, W, H, 300, 200, 0, 0);
  EXPECT_NEAR(hit.x, 300, 1.5f);
  EXPECT_NEAR(hit.y, 200, 1.5f);
  EXPECT_NEAR(hit.z, 0, 1e-3f);

  // A ray parallel to the plane x = 0 (the camera looks along -z).
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  // The hit still holds the point found above, so the zeros show that the function writes them
  // when it has no crossing to return.
  MatrixUnprojectToPlane(&hit, identity, 100, 100, 50, 50, 2, 0);
  EXPECT_EQ(hit.x, 0);
  EXPECT_EQ(hit.y, 0);
  EXPECT_EQ(hit.z, 0);
}

TEST(Matrix, OutOfRangeElementsAreReportedNotTouched) {
  kttest::ReportCapture capture;
  float storage[4] = {1, 2, 3, 4};
  float guard = 99;
  // Four floats make a 2 by 2 matrix, so 0 and 1 are the only valid indices. Two writes and one
  // read go outside, which accounts for the three assertions, and that read yields 0.
  CMatrixNxN view(storage, 2);
  view.Set(2, 0, 7);
  view.Set(0, -1, 7);
  EXPECT_EQ(view.Get(5, 5), 0);
  EXPECT_EQ(view.Get(1, 1), 4);
  EXPECT_EQ(guard, 99);
  EXPECT_EQ(storage[3], 4);
  EXPECT_GE(capture.AssertionCount(), 3);
}

TEST(Vector3, CrossDotAndPlaneRotation) {
  Vector3 a = {1, 0, 0}, b = {0, 1, 0}, c;
  Vector3Cross(&a, &b, &c);
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(Vector3Dot(1, 2, 3, 4, 5, 6), 32);
  struct { float x, y; } point = {1, 0};
  RotatePoint2D(90, &point);
  EXPECT_NEAR(point.x, 0, 1e-6f);
  EXPECT_NEAR(point.y, 1, 1e-6f);
}

}  // namespace
