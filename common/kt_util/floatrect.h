#pragma once
// CFloatRect: a float rectangle (x, y, width, height) for geometry that is built in
// fractions of a pixel: the flow-path vertex buffer and the floor-plan model.
class CFloatRect {
 public:
  CFloatRect() = default;
  CFloatRect(float x, float y, float width, float height)
      : x(x), y(y), width(width), height(height) {}

  void Set(float newX, float newY, float newWidth, float newHeight);
  float Right() const { return x + width; }
  float Bottom() const { return y + height; }
  // A negative width or height becomes positive by moving the origin to the other edge.
  void Normalize();
  // Grows by dx on the left and right, dy on the top and bottom.
  void Inflate(float dx, float dy);
  // Corner 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left: width and height grow
  // by d towards it (other corner numbers change nothing).
  void ExtendCorner(int corner, float d);
  // Cut a strip of width or height d off that side; the strip is returned.
  CFloatRect SplitLeft(float d);
  CFloatRect SplitRight(float d);
  CFloatRect SplitTop(float d);
  CFloatRect SplitBottom(float d);
  // x in [x, x + width), y in [y, y + height).
  bool ContainsPoint(float px, float py) const;

  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};
