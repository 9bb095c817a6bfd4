/*
 * Draws round shapes with GLSL: rounded rectangles, rings, discs, arcs, a radial gradient and an
 * LED level bar, whose curved edges are worked out per fragment from interpolated vectors or
 * distances. Constructors build the programs from the source tables, and a draw method then checks
 * its buffer, makes a program current, binds vertices, sends uniforms and attributes, and draws; a
 * program that cannot be used draws nothing. Uniforms and attributes are addressed by their
 * position in those tables, so shader text, table and draw method must change together. Rounded
 * rectangles of the nine-slice kind share one static mesh that the vertex shader stretches. The
 * LED bar has an order to keep: BindLevelTexture must succeed before Draw shows anything. A GL
 * context must be current throughout, including in the constructors.
 */
#include "shader_round.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dibdc.h"
#include "dibdc32.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "render_object.h"

namespace {

// ---- GLSL. Fade divisors of 0 or less give a hard edge (no division by zero, whose
// result differs between rasterisers). ---------------------------------------------------

// R1 and R2: the position's x, y is the world coordinate the rectangle is measured in.
const char kRectVertex[] = R"(
attribute vec4 a_Position;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
varying vec2 v_World;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_World = a_Position.xy;
  v_Color = a_Color;
}
)";

// The rectangle holds the corner centres, and the shape reaches one radius beyond it. A masked
// corner uses the distance to its corner point and comes out round; an unmasked one falls to the
// last branch, where the larger axis overshoot gives a square corner. u_Radius is (radius - fade,
// fade): with radius 10 and fade 2 a point 9 outside the rectangle has d = 9 - 8 = 1 and an edge
// of (2 - 1) / 2 = 0.5.
const char kR1Fragment[] = R"(
uniform float u_Alpha;
uniform vec4 u_RectDims;
uniform vec2 u_Radius;
uniform bvec4 u_Mask;
varying vec2 v_World;
varying vec4 v_Color;
void main() {
  vec2 p = v_World;
  vec4 r = u_RectDims;
  float d;
  if (p.x < r.x && p.y < r.y && u_Mask.x) {
    d = distance(p, r.xy);
  } else if (p.x < r.x && p.y > r.w && u_Mask.y) {
    d = distance(p, vec2(r.x, r.w));
  } else if (p.x > r.z && p.y < r.y && u_Mask.z) {
    d = distance(p, vec2(r.z, r.y));
  } else if (p.x > r.z && p.y > r.w && u_Mask.w) {
    d = distance(p, r.zw);
  } else {
    d = max(max(max(r.x - p.x, p.x - r.z), max(r.y - p.y, p.y - r.w)), 0.0);
  }
  d -= u_Radius.x;
  float fade = u_Radius.y;
  if (d > fade) discard;
  float edge = fade > 0.0 ? clamp((fade - d) / fade, 0.0, 1.0) : (d <= 0.0 ? 1.0 : 0.0);
  gl_FragColor = vec4(v_Color.rgb, v_Color.a * u_Alpha * edge);
}
)";

// Needs no branch per corner: abs() folds the four quadrants into one, and k is the full radius
// again, since u_Radius carries radius - fade and fade. With half width 50, radius 10 and fade 2,
// a point 59 from the centre along x gives q.x = 19, sdf = 19 - 10 = 9, d = 9 - 8 = 1 and half
// coverage. The arcs here are centred k inside the rectangle's corners, while the masked program
// centres them on the corners.
const char kR2Fragment[] = R"(
uniform float u_Alpha;
uniform vec4 u_RectDims;
uniform vec2 u_Radius;
varying vec2 v_World;
varying vec4 v_Color;
void main() {
  vec2 c = (u_RectDims.xy + u_RectDims.zw) * 0.5;
  vec2 h = (u_RectDims.zw - u_RectDims.xy) * 0.5;
  float k = u_Radius.x + u_Radius.y;
  vec2 q = abs(v_World - c) - h + k;
  float sdf = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - k;
  float d = max(sdf, 0.0) - u_Radius.x;
  float fade = u_Radius.y;
  if (d > fade) discard;
  float edge = fade > 0.0 ? clamp((fade - d) / fade, 0.0, 1.0) : (d <= 0.0 ? 1.0 : 0.0);
  gl_FragColor = vec4(v_Color.rgb, v_Color.a * u_Alpha * edge);
}
)";

// PVC vertices: the vector is the offset from the shape's centre in pixels.
const char kVectorVertex[] = R"(
attribute vec4 a_Position;
attribute vec2 a_Vector;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
uniform float u_Alpha;
varying vec2 v_Vector;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Vector = a_Vector;
  v_Color = vec4(a_Color.rgb, a_Color.a * u_Alpha);
}
)";

// dims: outer fade, thickness, outer radius - outer fade, inner fade.
const char kR3Fragment[] = R"(
uniform vec4 u_CircleDims;
varying vec2 v_Vector;
varying vec4 v_Color;
void main() {
  vec4 dims = u_CircleDims;
  float d = length(v_Vector) - dims.z;
  float a;
  if (d > 0.0) {
    a = dims.x > 0.0 ? max((dims.x - d) / dims.x, 0.0) : 0.0;
  } else if (dims.w > 0.0) {
    a = clamp((dims.y + dims.w + d) / dims.w, 0.0, 1.0);
  } else {
    a = dims.y + d >= 0.0 ? 1.0 : 0.0;
  }
  gl_FragColor = vec4(v_Color.rgb, v_Color.a * a);
}
)";

// Opaque up to outer radius minus outer fade, then falling linearly to nothing at the outer
// radius. It takes the same four dims as the ring but reads only x and z, so thickness and inner
// fade have no effect here.
const char kR4Fragment[] = R"(
uniform vec4 u_CircleDims;
varying vec2 v_Vector;
varying vec4 v_Color;
void main() {
  float beyond = length(v_Vector) - u_CircleDims.z;
  float a;
  if (u_CircleDims.x > 0.0) {
    a = 1.0 - clamp(beyond, 0.0, u_CircleDims.x) / u_CircleDims.x;
  } else {
    a = beyond <= 0.0 ? 1.0 : 0.0;
  }
  gl_FragColor = vec4(v_Color.rgb, v_Color.a * a);
}
)";

// Carries two vectors per vertex: one measures the distance for the soft edge, the other only
// drives the shading, so the highlight can be placed independently of the outline.
const char kR5Vertex[] = R"(
attribute vec4 a_Position;
attribute vec2 a_RadVector;
attribute vec2 a_GeoVector;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
uniform float u_Alpha;
varying vec2 v_Vector;
varying vec2 v_Geo;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Vector = a_RadVector;
  v_Geo = a_GeoVector;
  v_Color = vec4(a_Color.rgb, a_Color.a * u_Alpha);
}
)";

// Edge as in the soft circle; the colour then shifts towards white as v_Geo grows, following a
// hemisphere's profile. Length 0 keeps the vertex colour, length 1.2 gives l = 0.6 and a colour
// share of sqrt(1 - 0.36) = 0.8, and length 2 or more is white. The max() keeps sqrt from a
// negative argument past that length.
const char kR5Fragment[] = R"(
uniform vec4 u_CircleDims;
varying vec2 v_Vector;
varying vec2 v_Geo;
varying vec4 v_Color;
void main() {
  float beyond = length(v_Vector) - u_CircleDims.z;
  float a;
  if (u_CircleDims.x > 0.0) {
    a = 1.0 - clamp(beyond, 0.0, u_CircleDims.x) / u_CircleDims.x;
  } else {
    a = beyond <= 0.0 ? 1.0 : 0.0;
  }
  float l = length(v_Geo) * 0.5;
  vec3 rgb = mix(vec3(1.0), v_Color.rgb, sqrt(max(1.0 - l * l, 0.0)));
  gl_FragColor = vec4(rgb, v_Color.a * a);
}
)";

// Has no alpha uniform, unlike the other vector programs: the fragment side writes alpha 1
// whatever the vertex colour holds.
const char kR6Vertex[] = R"(
attribute vec4 a_Position;
attribute vec2 a_Vector;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
varying vec2 v_Vector;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Vector = a_Vector;
  v_Color = a_Color;
}
)";

// A hard cut with no fade: fragments beyond the radius are discarded, so they touch no buffer at
// all, and the rest are fully opaque.
const char kR6Fragment[] = R"(
uniform float u_Radius;
varying vec2 v_Vector;
varying vec4 v_Color;
void main() {
  if (length(v_Vector) > u_Radius) discard;
  gl_FragColor = vec4(v_Color.rgb, 1.0);
}
)";

// For triangles that need no edge test, such as the interior of a circle whose rim another program
// softens. It applies alpha in the same way as the vector programs, so both parts of such a shape
// match.
const char kR7Vertex[] = R"(
attribute vec4 a_Position;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
uniform float u_Alpha;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Color = vec4(a_Color.rgb, a_Color.a * u_Alpha);
}
)";

// Passes the interpolated colour through; the alpha was already applied per vertex.
const char kR7Fragment[] = R"(
varying vec4 v_Color;
void main() {
  gl_FragColor = v_Color;
}
)";

// The two vectors serve separate tests: a_RadVector gives the distance from the arc's centre and
// from its end points, a_AngVector only the side of the two half-planes that bound the sweep.
const char kArcVertex[] = R"(
attribute vec4 a_Position;
attribute vec2 a_RadVector;
attribute vec2 a_AngVector;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
varying vec2 v_Rad;
varying vec2 v_Ang;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Rad = a_RadVector;
  v_Ang = a_AngVector;
  v_Color = a_Color;
}
)";

// The arc body, interior and round caps; SWEEP_TEST joins the two half-plane tests.
#define KT_ARC_FRAGMENT(SWEEP_TEST) \
  "uniform float u_Thickness;\n" \
  "uniform float u_InteriorAlpha;\n" \
  "uniform float u_Rad;\n" \
  "uniform float u_Fade;\n" \
  "uniform vec2 u_EndPointA;\n" \
  "uniform vec2 u_EndPointB;\n" \
  "uniform float u_Alpha;\n" \
  "varying vec2 v_Rad;\n" \
  "varying vec2 v_Ang;\n" \
  "varying vec4 v_Color;\n" \
  "float fadeOut(float e) {\n" \
  "  if (u_Fade > 0.0) return clamp(u_Fade - e, 0.0, u_Fade) / u_Fade;\n" \
  "  return e <= 0.0 ? 1.0 : 0.0;\n" \
  "}\n" \
  "void main() {\n" \
  "  vec2 p = v_Rad;\n" \
  "  float r = length(p);\n" \
  "  float a = fadeOut(abs(r - u_Rad) - u_Thickness / 2.0);\n" \
  "  if (r < u_Rad) a = max(a, u_InteriorAlpha);\n" \
  "  vec2 nA = vec2(u_EndPointA.y, -u_EndPointA.x);\n" \
  "  vec2 nB = vec2(-u_EndPointB.y, u_EndPointB.x);\n" \
  "  bool inA = dot(nA, v_Ang) > 0.0;\n" \
  "  bool inB = dot(nB, v_Ang) > 0.0;\n" \
  "  if (!(" SWEEP_TEST ")) a = 0.0;\n" \
  "  float c = min(distance(p, u_EndPointA), distance(p, u_EndPointB)) - u_Thickness / 2.0;\n" \
  "  a = max(a, fadeOut(c));\n" \
  "  gl_FragColor = vec4(v_Color.rgb, v_Color.a * a * u_Alpha);\n" \
  "}\n"

// For a direction at angle t, inA holds from the start angle to 180 degrees past it, and inB for
// the 180 degrees before the end angle. Up to a 180 degree sweep their overlap is the arc: start 0
// and end 90 give 0..180 and -90..90, which share 0..90.
const char kR8Fragment[] = KT_ARC_FRAGMENT("inA && inB");
// Past 180 degrees the overlap would be too small and the union is right: start 0 and end 270 give
// 0..180 and 90..270, together 0..270. DrawArc chooses between the two programs by the sweep.
const char kR9Fragment[] = KT_ARC_FRAGMENT("inA || inB");

// Q4 mesh: unit position (ux, uy) and outward offset (ox, oy) times the radius.
const char kNineVertex[] = R"(
attribute vec4 aPosition;
uniform mat4 u_MVPMatrix;
uniform vec2 uOutSize;
uniform float uRadius;
varying vec2 vVector;
void main() {
  vec2 p = aPosition.xy * uOutSize + aPosition.zw * uRadius;
  gl_Position = u_MVPMatrix * vec4(p, 0.0, 1.0);
  vVector = aPosition.zw * uRadius;
}
)";

// Coverage is 1 up to the radius and falls to 0 one unit further out. The vector is zero in the
// centre cell and no longer than the radius in the side cells, so only corner cells, where it
// reaches 1.41 times the radius, are cut. Coverage multiplies all four components, not alpha
// alone.
const char kR10Fragment[] = R"(
uniform vec4 uColor;
uniform float uRadius;
varying vec2 vVector;
void main() {
  float a = clamp(uRadius + 1.0 - length(vVector), 0.0, 1.0);
  gl_FragColor = uColor * a;
}
)";

// uScale stretches the vector before its length is taken, so the radius is compared in scaled
// units; unequal factors turn the circle into an ellipse in vector space.
const char kR11Vertex[] = R"(
attribute vec4 aPosition;
attribute vec2 aVector;
uniform mat4 uMVPMatrix;
uniform vec2 uScale;
varying vec2 vVector;
void main() {
  gl_Position = uMVPMatrix * aPosition;
  vVector = aVector * uScale;
}
)";

// The soft band is uPixelSize wide outside the radius. Coverage goes into alpha only and leaves
// the colour as it is, unlike the nine-slice fill, so the two suit different blend factors.
const char kR11Fragment[] = R"(
uniform vec4 uColor;
uniform float uRadius;
uniform float uPixelSize;
varying vec2 vVector;
void main() {
  float a = clamp(uRadius + uPixelSize - length(vVector), 0.0, 1.0);
  gl_FragColor = vec4(uColor.rgb, a * uColor.a);
}
)";

// Texture coordinates are spread over the whole outline, not per cell: with width 100 and radius
// 10, x runs from -10 to 110 and (p + 10) / 120 from 0 to 1, then scaled by uTexSize. The max()
// prevents a division by zero when size and radius are both 0.
const char kR12Vertex[] = R"(
attribute vec4 aPosition;
uniform mat4 u_MVPMatrix;
uniform vec2 uOutSize;
uniform float uRadius;
uniform vec2 uTexSize;
varying vec2 vVector;
varying vec2 vTexCoord;
void main() {
  vec2 p = aPosition.xy * uOutSize + aPosition.zw * uRadius;
  gl_Position = u_MVPMatrix * vec4(p, 0.0, 1.0);
  vVector = aPosition.zw * uRadius;
  vec2 whole = max(uOutSize + 2.0 * uRadius, vec2(0.000001));
  vTexCoord = (p + uRadius) / whole * uTexSize;
}
)";

// uImageAlpha crosses from the plain colour (0) to the image (1); the rounded coverage is applied
// after the mix, so both are cut by the same outline.
const char kR12Fragment[] = R"(
uniform vec4 uColor;
uniform float uRadius;
uniform float uImageAlpha;
uniform sampler2D uTexture;
varying vec2 vVector;
varying vec2 vTexCoord;
void main() {
  float a = clamp(uRadius + 1.0 - length(vVector), 0.0, 1.0);
  gl_FragColor = mix(uColor, texture2D(uTexture, vTexCoord), uImageAlpha) * a;
}
)";

// Only the outline matters here: a fragment is either discarded or written as constant white, with
// no partial coverage. It keeps the band of one unit beyond the radius that the fill program fades
// over.
const char kR13Fragment[] = R"(
uniform float uRadius;
varying vec2 vVector;
void main() {
  if (uRadius + 1.0 - length(vVector) < 0.0) discard;
  gl_FragColor = vec4(1.0);
}
)";

// The point handed on is the position before the matrix, so the disc's centre and radii must be
// given in the same coordinates as the vertices.
const char kD1Vertex[] = R"(
attribute vec4 a_Position;
uniform mat4 u_MVPMatrix;
varying vec2 v_Point;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Point = a_Position.xy;
}
)";

// dims: centre x, y, inner radius, outer radius.
const char kD1Fragment[] = R"(
uniform vec4 u_InputColor;
uniform vec4 u_CircleDims;
varying vec2 v_Point;
void main() {
  float dist = distance(v_Point, u_CircleDims.xy);
  float span = u_CircleDims.w - u_CircleDims.z;
  float a;
  if (span > 0.0) {
    a = clamp((u_CircleDims.w - dist) / span, 0.0, 1.0);
  } else {
    a = dist <= u_CircleDims.w ? 1.0 : 0.0;
  }
  gl_FragColor = u_InputColor * a;
}
)";

// Scales the unit quad by the radius and then moves it by the offset, both before the matrix.
// v_Unit stays unscaled, so the fragment test is against 1 for any radius.
const char kD2Vertex[] = R"(
attribute vec4 a_Position;
uniform mat4 u_MVPMatrix;
uniform float u_Radius;
uniform vec3 u_Offset;
varying vec2 v_Unit;
void main() {
  vec3 p = vec3(a_Position.xy * u_Radius, a_Position.z) + u_Offset;
  gl_Position = u_MVPMatrix * vec4(p, 1.0);
  v_Unit = a_Position.xy;
}
)";

// Cuts the quad's corners off at unit length without any softening.
const char kD2Fragment[] = R"(
uniform vec4 u_InputColor;
varying vec2 v_Unit;
void main() {
  if (length(v_Unit) > 1.0) discard;
  gl_FragColor = u_InputColor;
}
)";

// The vector is supplied per vertex and interpolated; its length, not the position, decides the
// mix of the two colours.
const char kGradientVertex[] = R"(
attribute vec4 a_Position;
attribute vec2 a_Vector;
uniform mat4 u_MVPMatrix;
varying vec2 v_Vector;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Vector = a_Vector;
}
)";

// u_Color2 is the centre colour and u_Color1 the rim: length 0 mixes with factor 1 and gives
// u_Color2, length 1 or more gives u_Color1, and 0.25 takes three quarters of u_Color2.
const char kGradientFragment[] = R"(
uniform vec4 u_Color1;
uniform vec4 u_Color2;
varying vec2 v_Vector;
void main() {
  gl_FragColor = mix(u_Color1, u_Color2, 1.0 - clamp(length(v_Vector), 0.0, 1.0));
}
)";

// The quad is one unit in size, so uDXDY is the bar's width and height directly, and the origin
// corner stays at 0, 0.
const char kLEDVertex[] = R"(
attribute vec4 aPosition;
attribute vec2 aTexCoord;
uniform mat4 uMVPMatrix;
uniform vec2 uDXDY;
varying vec2 vTexCoord;
void main() {
  gl_Position = uMVPMatrix * (aPosition * vec4(uDXDY, 1.0, 1.0));
  vTexCoord = aTexCoord;
}
)";

// Texel: red the dot shape, green the base glow, blue the step's position.
const char kLEDFragment[] = R"(
uniform sampler2D uTexture;
uniform vec4 uColor;
uniform float uTheLevel;
varying vec2 vTexCoord;
void main() {
  vec4 t = texture2D(uTexture, vTexCoord);
  float lit = t.b < uTheLevel ? 1.0 : 0.0;
  gl_FragColor = uColor * t.r * (t.g + lit) * uColor.a;
}
)";

// The draw methods reach uniforms and attributes by their index in these name lists, so a
// reordered or inserted name silently sends values to the wrong place. The matrix comes first in
// every table. R1 and R2 keep the same order up to u_Radius, which lets Draw set either with the
// same indices; u_Mask follows last because R2 has none.
const ShaderProgramSource kR1 = {"R1 masked corners", kRectVertex, kR1Fragment,
                               {{0, "a_Position"}, {1, "a_Color"}}, 2,
                               {"u_MVPMatrix", "u_Alpha", "u_RectDims", "u_Radius", "u_Mask"},
                               {"a_Position", "a_Color"}};
const ShaderProgramSource kR2 = {"R2 rounded box", kRectVertex, kR2Fragment,
                               {{0, "a_Position"}, {1, "a_Color"}}, 2,
                               {"u_MVPMatrix", "u_Alpha", "u_RectDims", "u_Radius"},
                               {"a_Position", "a_Color"}};
// Ring, soft circle and hard circle list position, vector and colour in this order, as SetPVC
// expects when it is called with a vector.
const ShaderProgramSource kR3 = {"R3 ring", kVectorVertex, kR3Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_CircleDims", "u_Alpha"},
                               {"a_Position", "a_Vector", "a_Color"}};
const ShaderProgramSource kR4 = {"R4 soft circle", kVectorVertex, kR4Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_CircleDims", "u_Alpha"},
                               {"a_Position", "a_Vector", "a_Color"}};
// Four attributes in the order SetPVCG uses: position, radius vector, shading vector, colour.
const ShaderProgramSource kR5 = {"R5 shaded circle", kR5Vertex, kR5Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_CircleDims", "u_Alpha"},
                               {"a_Position", "a_RadVector", "a_GeoVector", "a_Color"}};
const ShaderProgramSource kR6 = {"R6 hard circle", kR6Vertex, kR6Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_Radius"}, {"a_Position", "a_Vector", "a_Color"}};
// Without a vector the colour moves up to index 1, which is why SetPVC has to be told whether the
// program takes one.
const ShaderProgramSource kR7 = {"R7 plain", kR7Vertex, kR7Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_Alpha"}, {"a_Position", "a_Color"}};
// DrawArc picks between this table and the wide one and then uses the same indices, so their
// uniform and attribute lists must stay identical.
const ShaderProgramSource kR8 = {"R8 arc", kArcVertex, kR8Fragment, {}, 0,
                               {"u_MVPMatrix", "u_Thickness", "u_InteriorAlpha", "u_Rad", "u_Fade",
                                "u_EndPointA", "u_EndPointB", "u_Alpha"},
                               {"a_Position", "a_RadVector", "a_AngVector", "a_Color"}};
const ShaderProgramSource kR9 = {"R9 wide arc", kArcVertex, kR9Fragment, {}, 0,
                               {"u_MVPMatrix", "u_Thickness", "u_InteriorAlpha", "u_Rad", "u_Fade",
                                "u_EndPointA", "u_EndPointB", "u_Alpha"},
                               {"a_Position", "a_RadVector", "a_AngVector", "a_Color"}};
const ShaderProgramSource kR10 = {"R10 nine-slice fill", kNineVertex, kR10Fragment, {}, 0,
                                {"u_MVPMatrix", "uColor", "uOutSize", "uRadius"}, {"aPosition"}};
const ShaderProgramSource kR11 = {"R11 circles", kR11Vertex, kR11Fragment, {{0, "aPosition"}}, 1,
                                {"uMVPMatrix", "uColor", "uRadius", "uPixelSize", "uScale"},
                                {"aPosition", "aVector"}};
// The first four uniforms match the plain fill; image alpha, texture extent and sampler follow.
const ShaderProgramSource kR12 = {"R12 nine-slice image", kR12Vertex, kR12Fragment, {}, 0,
                                {"u_MVPMatrix", "uColor", "uOutSize", "uRadius", "uImageAlpha",
                                 "uTexSize", "uTexture"},
                                {"aPosition"}};
// No colour uniform here, so size and radius sit at 1 and 2 rather than at 2 and 3 as in the fill,
// although both use the same vertex shader.
const ShaderProgramSource kR13 = {"R13 nine-slice mask", kNineVertex, kR13Fragment, {}, 0,
                                {"u_MVPMatrix", "uOutSize", "uRadius"}, {"aPosition"}};
const ShaderProgramSource kD1 = {"D1 soft disc", kD1Vertex, kD1Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_InputColor", "u_CircleDims"}, {"a_Position"}};
const ShaderProgramSource kD2 = {"D2 hard disc", kD2Vertex, kD2Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "u_InputColor", "u_Radius", "u_Offset"},
                               {"a_Position"}};
const ShaderProgramSource kGradient = {"round gradient", kGradientVertex, kGradientFragment,
                                     {{0, "a_Position"}, {1, "a_Vector"}}, 2,
                                     {"u_MVPMatrix", "u_Color1", "u_Color2"},
                                     {"a_Position", "a_Vector"}};
const ShaderProgramSource kLED = {"LED", kLEDVertex, kLEDFragment, {{0, "aPosition"}}, 1,
                                {"uMVPMatrix", "uColor", "uDXDY", "uTheLevel", "uTexture"},
                                {"aPosition", "aTexCoord"}};

// Null dims send four zeros. The soft, shaded and ring programs then give alpha only where the
// vector's length is 0, so practically nothing shows.
void SendCircleDims(int location, const CCircleDims* dims) {
  float values[4] = {0, 0, 0, 0};
  if (dims != nullptr) CShaderRoundRect::CircleDimsUniform(*dims, values);
  GLUniform4f(location, values[0], values[1], values[2], values[3]);
}

// Vertices of 36 bytes: position in 3 floats at 0, vector in 2 at 12, colour in 4 at 20. Without a
// vector its 8 bytes are stepped over and the stride stays the same, so one buffer serves both
// kinds of program.
void SetPVC(CGLVertexAttribEnabler& scope, const ShaderProgram& program, bool withVector) {
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 36, 0);
  if (withVector) {
    SetAttribute(scope, program.attribute[1], 2, GL_FLOAT, false, 36, 12);
    SetAttribute(scope, program.attribute[2], 4, GL_FLOAT, false, 36, 20);
  } else {
    SetAttribute(scope, program.attribute[1], 4, GL_FLOAT, false, 36, 20);
  }
}

// The same 36 bytes followed by the shading vector at 36, which makes 44. That extra pair sits
// last in memory but is attribute 2, ahead of the colour.
void SetPVCG(CGLVertexAttribEnabler& scope, const ShaderProgram& program) {
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 44, 0);
  SetAttribute(scope, program.attribute[1], 2, GL_FLOAT, false, 44, 12);
  SetAttribute(scope, program.attribute[2], 2, GL_FLOAT, false, 44, 36);
  SetAttribute(scope, program.attribute[3], 4, GL_FLOAT, false, 44, 20);
}

}  // namespace

// Returns pointers to the constants above, which live as long as the program does, so the caller
// frees nothing. A program added to this file must be added here too, or users of the list will
// not see it.
std::vector<const ShaderProgramSource*> RoundProgramSpecs() {
  return {&kR1, &kR2, &kR3, &kR4, &kR5, &kR6, &kR7, &kR8, &kR9, &kR10, &kR11, &kR12, &kR13,
          &kD1, &kD2, &kGradient, &kLED};
}

// ---- CShaderRoundRect --------------------------------------------------------------------

void CShaderRoundRect::CircleDimsUniform(const CCircleDims& dims, float (&out)[4]) {
  // The two thinnest lines get their own figures because the fades on both sides add to the
  // visible width. Thickness 1 becomes 0.25 and 2 becomes 1, while 3 and up go through unchanged;
  // with both fades at 1, thickness 1 spans 1 + 0.25 + 1 = 2.25 units from edge to edge.
  const float thickness = dims.thickness == 1   ? 0.25f
                          : dims.thickness == 2 ? 1.0f
                                                : static_cast<float>(dims.thickness);
  out[0] = static_cast<float>(dims.outerFade);
  out[1] = thickness;
  // The radius at which the outer fade begins, not the outer radius itself: radius 20 with fade 2
  // sends 18, and the shader reaches zero at 18 + 2.
  out[2] = static_cast<float>(dims.outerRadius - dims.outerFade);
  out[3] = static_cast<float>(dims.innerFade);
}

CShaderRoundRect::CShaderRoundRect() {
  // R1 and R2 share one compiled vertex shader.
  const unsigned rectVertex = CompileShaderSource(GL_VERTEX_SHADER, kRectVertex);
  m_programs[kMasked] = LinkShaderProgram(*this, kR1, rectVertex);
  m_programs[kRoundedBox] = LinkShaderProgram(*this, kR2, rectVertex);
  // The constructor's own shader reference ends here, after both links; GL keeps a shader that is
  // still attached to a program until that program lets go of it. 0 means the compile failed, and
  // there is nothing to delete.
  if (rectVertex != 0) glDeleteShader(rectVertex);
  const ShaderProgramSource* inHandles[] = {&kR3, &kR4, &kR5, &kR6, &kR7, &kR8, &kR9};
  // Fills consecutive slots, so the program indices from kRing to kArcWide must follow the order
  // of this array.
  for (int i = 0; i < 7; ++i) m_programs[kRing + i] = BuildShaderProgram(*this, *inHandles[i]);
  const ShaderProgramSource* beyond[] = {&kR10, &kR11, &kR12, &kR13};
  // The same rule holds from kNineFill on: fill, circles, image, mask. These four are built
  // against m_more instead of this object.
  for (int i = 0; i < 4; ++i) m_programs[kNineFill + i] = BuildShaderProgram(m_more, *beyond[i]);

  // Nine cells of six vertices are written, 54 in all with four floats each; kMeshVertices sizes
  // this array, the upload and the draw call, so it has to agree with the loops.
  float mesh[kMeshVertices * 4];
  float* out = mesh;
  for (int cell = 0; cell < 9; ++cell) {
    const int column = cell % 3;
    const int row = cell / 3;
    // (unit, offset) of the cell's two edges in each axis.
    const float edges[3][2][2] = {{{0, -1}, {0, 0}}, {{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}};
    // Columns and rows use the same edge table, because the three bands are alike in both axes:
    // radius before the box, the box itself, radius after it.
    const float* left = edges[column][0];
    const float* right = edges[column][1];
    const float* top = edges[row][0];
    const float* bottom = edges[row][1];
    // Two triangles per cell, each vertex given as its horizontal edge and its vertical edge.
    const float* corners[6][2] = {{left, top},  {left, bottom},  {right, top},
                                  {right, top}, {left, bottom}, {right, bottom}};
    for (const auto& corner : corners) {
      // Stored as unit x, unit y, offset x, offset y. The first vertex of cell 0 is (0, 0, -1,
      // -1), which a radius of 10 puts at (-10, -10); the last of cell 8 is (1, 1, 1, 1), which
      // lands at (width + 10, height + 10).
      out[0] = corner[0][0];
      out[1] = corner[1][0];
      out[2] = corner[0][1];
      out[3] = corner[1][1];
      out += 4;
    }
  }
  m_mesh = MakeStaticBuffer(mesh, sizeof(mesh));
}

CShaderRoundRect::~CShaderRoundRect() { DeleteStaticBuffer(m_mesh); }

// Draws the caller's vertices with the rectangle program that suits the flags. The geometry must
// cover the rectangle plus the radius on each side, since the shader can only cut fragments away
// and cannot add any.
void CShaderRoundRect::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                            int cornerFlags, float x0, float y0, float x1, float y1, float radius,
                            float fade, int buffer, int count, int mode, int blendMode) {
  if (!Drawable(buffer, 0, mode, count)) return;
  // With all four corners round the cheaper program without corner branches is used; any other
  // combination needs the mask.
  const bool all = (cornerFlags & kCornersAll) == kCornersAll;
  const ShaderProgram& program = m_programs[all ? kRoundedBox : kMasked];
  if (!program.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  GLUniform1f(program.uniform[1], ClampAlpha(alpha) / 255.0f);
  // The measured rectangle is half a unit larger at the low y and the high x side only: (10, 20,
  // 110, 60) is sent as (10, 19.5, 110.5, 60). The vertices themselves are not moved.
  GLUniform4f(program.uniform[2], x0, y0 - 0.5f, x1 + 0.5f, y1);
  GLUniform2f(program.uniform[3], radius - fade, fade);
  if (!all) {
    // Puts the flag bits into the shader's corner order: bit 2 is low x and low y, bit 1 low x and
    // high y, bit 4 high x and low y, bit 8 high x and high y. Flags of 6 thus round both low y
    // corners. The rounded box program has no such uniform, hence the test.
    GLUniform4i(program.uniform[4], (cornerFlags & 2) != 0, (cornerFlags & 1) != 0,
                (cornerFlags & 4) != 0, (cornerFlags & 8) != 0);
  }
  CGLVertexAttribEnabler scope;
  // Vertices of 16 bytes: three position floats and a colour of four bytes, normalised so that 255
  // arrives as 1.0.
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 16, 0);
  SetAttribute(scope, program.attribute[1], 4, GL_UNSIGNED_BYTE, true, 16, 12);
  FinishDraw(program, matrix, mode, 0, count);
}

// Picks programs by the buffer's mode. Mode 0 draws two ranges of one buffer: the rim triangles at
// the front with the soft program, the interior after them with the plain one, so the distance
// test runs only where an edge can be. Mode 1 draws everything shaded; any other mode draws
// nothing.
void CShaderRoundRect::DrawVBO(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                               const CCircleDims* dims, const CRoundRectVBO* vbo, int blendMode) {
  if (vbo == nullptr || vbo->GetBuffer() == -1) return;
  const float a = ClampAlpha(alpha) / 255.0f;
  const GLuint buffer = static_cast<GLuint>(vbo->GetBuffer());
  if (vbo->GetMode() == 0) {
    const int edgeCount = vbo->GetVertexCountWithoutCentre();
    const int fullCount = vbo->GetVertexCount();
    const ShaderProgram& soft = m_programs[kSoftCircle];
    if (edgeCount > 0 && soft.Use()) {
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      ApplyBlendMode(blendMode);
      SendCircleDims(soft.uniform[1], dims);
      GLUniform1f(soft.uniform[2], a);
      CGLVertexAttribEnabler scope;
      SetPVC(scope, soft, true);
      FinishDraw(soft, matrix, GL_TRIANGLES, 0, edgeCount);
    }
    const ShaderProgram& plain = m_programs[kPlain];
    // Runs only when there are vertices past the rim. It sets buffer, blend and alpha again,
    // because the rim part may have been skipped and this part must work alone.
    if (fullCount > edgeCount && plain.Use()) {
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      ApplyBlendMode(blendMode);
      GLUniform1f(plain.uniform[1], a);
      CGLVertexAttribEnabler scope;
      SetPVC(scope, plain, false);
      // Starts where the rim range stopped: with 60 rim vertices out of 90 this draws 30 from
      // index 60.
      FinishDraw(plain, matrix, GL_TRIANGLES, edgeCount, fullCount - edgeCount);
    }
  } else if (vbo->GetMode() == 1) {
    const ShaderProgram& shaded = m_programs[kShadedCircle];
    if (vbo->GetVertexCount() <= 0 || !shaded.Use()) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    ApplyBlendMode(blendMode);
    SendCircleDims(shaded.uniform[1], dims);
    GLUniform1f(shaded.uniform[2], a);
    CGLVertexAttribEnabler scope;
    SetPVCG(scope, shaded);
    FinishDraw(shaded, matrix, GL_TRIANGLES, 0, vbo->GetVertexCount());
  }
}

// Draws the whole buffer as a ring, centre triangles included; fragments further in than thickness
// plus inner fade get alpha 0 from the shader, so the hole needs no separate geometry.
void CShaderRoundRect::DrawVBOColor(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                    const CCircleDims* dims, const CRoundRectVBO* vbo,
                                    int blendMode) {
  if (vbo == nullptr || vbo->GetBuffer() == -1 || vbo->GetVertexCount() <= 0) return;
  // A shaded buffer carries two more floats a vertex than the ring reads.
  if (vbo->GetMode() == 1) return;
  const ShaderProgram& ring = m_programs[kRing];
  if (!ring.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vbo->GetBuffer()));
  ApplyBlendMode(blendMode);
  SendCircleDims(ring.uniform[1], dims);
  GLUniform1f(ring.uniform[2], ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetPVC(scope, ring, true);
  FinishDraw(ring, matrix, GL_TRIANGLES, 0, vbo->GetVertexCount());
}

// The shaded circle for a bare buffer of 44-byte vertices. Unlike the mode 1 path of DrawVBO it
// has no blend argument and switches normal alpha blending on itself, which stays on afterwards.
void CShaderRoundRect::DrawShaded(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                  const CCircleDims* dims, int buffer, int count) {
  const ShaderProgram& shaded = m_programs[kShadedCircle];
  if (!Drawable(buffer, 0, GL_TRIANGLES, count) || !shaded.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  SendCircleDims(shaded.uniform[1], dims);
  GLUniform1f(shaded.uniform[2], ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetPVCG(scope, shaded);
  FinishDraw(shaded, matrix, GL_TRIANGLES, 0, count);
}

// Draws any number of circles in one call: each fragment is judged by its own interpolated vector,
// while colour, radius and scale are common to the batch.
void CShaderRoundRect::DrawCircles(const CRenderPass* /*pass*/, const Matrix4 matrix,
                                   uint32_t color, float radius, int buffer, int count,
                                   int blendMode, float scaleX, float scaleY) {
  const ShaderProgram& circles = m_programs[kCircles];
  if (!Drawable(buffer, 0, GL_TRIANGLES, count) || !circles.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  // The colour word has red in its lowest byte, then green, blue and alpha.
  GLUniform4f(circles.uniform[1], ColorByte(color, 0), ColorByte(color, 8), ColorByte(color, 16),
              ColorByte(color, 24));
  GLUniform1f(circles.uniform[2], radius);
  // A soft band of one unit: with radius 5 a fragment is opaque up to a scaled length of 5 and
  // gone at 6.
  GLUniform1f(circles.uniform[3], 1.0f);
  GLUniform2f(circles.uniform[4], scaleX, scaleY);
  CGLVertexAttribEnabler scope;
  // Vertices of 20 bytes: position at 0, vector at 12.
  SetAttribute(scope, circles.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, circles.attribute[1], 2, GL_FLOAT, false, 20, 12);
  FinishDraw(circles, matrix, GL_TRIANGLES, 0, count);
}

// Sets no blend mode, so the caller's state applies. The buffer holds the 36-byte vertices with a
// vector; the alpha in their colour is ignored by the program.
void CShaderRoundRect::DrawRadial(const CRenderPass* /*pass*/, const Matrix4 matrix, float radius,
                                  int buffer, int count) {
  const ShaderProgram& hard = m_programs[kHardCircle];
  if (!Drawable(buffer, 0, GL_TRIANGLES, count) || !hard.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  GLUniform1f(hard.uniform[1], radius);
  CGLVertexAttribEnabler scope;
  SetPVC(scope, hard, true);
  FinishDraw(hard, matrix, GL_TRIANGLES, 0, count);
}

// Angles are in degrees and the sweep is added to the start. The shader receives the end points on
// the arc's centre line and uses them twice: as normals of the sweep's half-planes and as centres
// of the round caps, which reach half the thickness beyond the sweep.
void CShaderRoundRect::DrawArc(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                               int interiorAlpha, float radius, float thickness, float fade,
                               float startAngle, float sweepAngle, int buffer, int mode,
                               int count, int blendMode) {
  const ShaderProgram& arc = m_programs[sweepAngle > 180.0f ? kArcWide : kArc];
  if (!Drawable(buffer, 0, mode, count) || !arc.Use()) return;
  const float s = startAngle * 3.14159f / 180.0f;
  const float e = (startAngle + sweepAngle) * 3.14159f / 180.0f;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  GLUniform1f(arc.uniform[1], thickness);
  GLUniform1f(arc.uniform[2], ClampAlpha(interiorAlpha) / 255.0f);
  GLUniform1f(arc.uniform[3], radius);
  GLUniform1f(arc.uniform[4], fade);
  // Sine goes to x and cosine to y, so angle 0 points along +y and 90 along +x: radius 10 from 0
  // over 90 degrees gives about (0, 10) and (10, 0). The vectors in the buffer must use the same
  // convention or the sweep test picks the wrong side.
  GLUniform2f(arc.uniform[5], radius * std::sin(s), radius * std::cos(s));
  GLUniform2f(arc.uniform[6], radius * std::sin(e), radius * std::cos(e));
  GLUniform1f(arc.uniform[7], ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  // Also 44 bytes a vertex, but not the layout of SetPVCG: here two vectors come at 12 and 20 and
  // the colour last at 28. The angle vector comes first in memory although it is attribute 2 in
  // the table.
  SetAttribute(scope, arc.attribute[0], 3, GL_FLOAT, false, 44, 0);
  SetAttribute(scope, arc.attribute[2], 2, GL_FLOAT, false, 44, 12);  // angle vector
  SetAttribute(scope, arc.attribute[1], 2, GL_FLOAT, false, 44, 20);  // radius vector
  SetAttribute(scope, arc.attribute[3], 4, GL_FLOAT, false, 44, 28);
  FinishDraw(arc, matrix, mode, 0, count);
}

// The last step of the nine-slice draws. The caller must already have made the program current,
// bound m_mesh and sent all uniforms, the matrix included; the array buffer is unbound on return.
void CShaderRoundRect::DrawMesh(const ShaderProgram& program) {
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, program.attribute[0], 4, GL_FLOAT, false, 16, 0);
  GLDrawArrays(GL_TRIANGLES, 0, kMeshVertices);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Width and height are those of the inner box, and the radius is added outside it: 100 by 40 with
// radius 10 covers -10..110 by -10..50. To fill an exact outer size the caller has to subtract
// twice the radius first.
void CShaderRoundRect::DrawSolid(const CRenderPass* /*pass*/, const Matrix4 matrix,
                                 uint32_t color, int width, int height, int radius,
                                 int blendMode) {
  const ShaderProgram& fill = m_programs[kNineFill];
  if (m_mesh == -1 || !fill.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_mesh));
  ApplyBlendMode(blendMode);
  GLUniform4f(fill.uniform[1], ColorByte(color, 0), ColorByte(color, 8), ColorByte(color, 16),
              ColorByte(color, 24));
  GLUniform2f(fill.uniform[2], static_cast<float>(width), static_cast<float>(height));
  // A negative radius would turn the border cells inward over the box, so it counts as 0; the
  // border cells then have no area and only the centre cell shows.
  GLUniform1f(fill.uniform[3], static_cast<float>(std::max(radius, 0)));
  // Sent here because DrawMesh takes no matrix.
  GLUniformMatrix4(fill.uniform[0], matrix);
  DrawMesh(fill);
}

// Same geometry as DrawSolid, with the image stretched over the whole outline, border included. A
// missing image or one without a texture draws nothing, not even the plain colour.
void CShaderRoundRect::DrawImage(const CRenderPass* /*pass*/, const Matrix4 matrix,
                                 uint32_t color, CRenderObject* image, int imageAlpha, int width,
                                 int height, int radius, int blendMode) {
  const ShaderProgram& program = m_programs[kNineImage];
  if (image == nullptr || m_mesh == -1) return;
  const int texture = image->GetTexture();
  if (texture == -1 || !program.Use()) return;
  BindTextureAndBuffer(texture, m_mesh);
  ApplyBlendMode(blendMode);
  GLUniform4f(program.uniform[1], ColorByte(color, 0), ColorByte(color, 8), ColorByte(color, 16),
              ColorByte(color, 24));
  GLUniform2f(program.uniform[2], static_cast<float>(width), static_cast<float>(height));
  GLUniform1f(program.uniform[3], static_cast<float>(std::max(radius, 0)));
  // 0 shows only the colour and 255 only the image, whose own alpha then counts.
  GLUniform1f(program.uniform[4], ClampAlpha(imageAlpha) / 255.0f);
  // The extent of the image inside its texture, so the far corner of the outline samples the
  // image's far corner.
  GLUniform2f(program.uniform[5], image->GetScaleU(), image->GetScaleV());
  GLUniform1i(program.uniform[6], 0);
  GLUniformMatrix4(program.uniform[0], matrix);
  DrawMesh(program);
}

// Lays down the rounded outline as a mask in constant white. Blend state is not touched here; what
// the written fragments do is up to the state the caller has set.
void CShaderRoundRect::DrawShape(const CRenderPass* /*pass*/, const Matrix4 matrix, int width,
                                 int height, int radius) {
  const ShaderProgram& mask = m_programs[kNineMask];
  if (m_mesh == -1 || !mask.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_mesh));
  GLUniform2f(mask.uniform[1], static_cast<float>(width), static_cast<float>(height));
  GLUniform1f(mask.uniform[2], static_cast<float>(std::max(radius, 0)));
  GLUniformMatrix4(mask.uniform[0], matrix);
  DrawMesh(mask);
}

// ---- CShaderDisc -------------------------------------------------------------------------

CShaderDisc::CShaderDisc()
    : m_soft(BuildShaderProgram(*this, kD1)), m_hard(BuildShaderProgram(*this, kD2)) {
  // A strip of four corners from -1 to 1; the vertex shader scales it, so one buffer serves any
  // radius.
  const float quad[] = {-1, -1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0};
  m_quad = MakeStaticBuffer(quad, sizeof(quad));
}

CShaderDisc::~CShaderDisc() { DeleteStaticBuffer(m_quad); }

namespace {
// The disc's blend modes; false for a mode that changes nothing (the colour is then sent
// as given).
bool ApplyDiscBlend(int mode) {
  switch (mode) {
    case 0:
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      return false;
    // The two modes below do not read the source alpha in their factors, so opacity can act only
    // through the colour; returning true asks for it to be multiplied in.
    case 1:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      return true;
    // Darkens the target by the source colour: white at alpha 128 arrives as about 0.5 and halves
    // what is there, black changes nothing.
    case 2:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
      return true;
    default:
      return false;
  }
}

// The colour word's top byte is not used; opacity comes from the alpha argument alone. With
// premultiply, a red of 200 at alpha 128 is sent as 0.784 * 0.502, about 0.39.
void SendDiscColor(int location, uint32_t color, int alpha, bool premultiply) {
  const float a = ClampAlpha(alpha) / 255.0f;
  const float k = premultiply ? a : 1.0f;
  GLUniform4f(location, ColorByte(color, 0) * k, ColorByte(color, 8) * k,
              ColorByte(color, 16) * k, a);
}
}  // namespace

void CShaderDisc::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                       uint32_t color, float radius, int blendMode, const float* offset) {
  if (m_quad == -1 || !m_hard.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_quad));
  // Evaluating the last argument is also what sets the blend state, so this call must come before
  // the draw even if the colour were unchanged.
  SendDiscColor(m_hard.uniform[1], color, alpha, ApplyDiscBlend(blendMode));
  GLUniform1f(m_hard.uniform[2], radius);
  // Uniforms keep their values between draws, so a null offset has to send zeros, or the disc
  // would appear at the place of the previous one.
  if (offset != nullptr) {
    GLUniform3f(m_hard.uniform[3], offset[0], offset[1], offset[2]);
  } else {
    GLUniform3f(m_hard.uniform[3], 0.0f, 0.0f, 0.0f);
  }
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_hard.attribute[0], 3, GL_FLOAT, false, 12, 0);
  FinishDraw(m_hard, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

// The soft disc on the caller's own strip of four 12-byte vertices, with centre and radii in the
// coordinates of those vertices. Inner 8 and outer 10 give half coverage at distance 9; an inner
// radius not below the outer one gives a hard edge at the outer.
void CShaderDisc::DrawInRect(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                             uint32_t color, float centreX, float centreY, float innerRadius,
                             float outerRadius, int buffer, int blendMode) {
  if (!Drawable(buffer, 0, GL_TRIANGLE_STRIP, 4) || !m_soft.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  SendDiscColor(m_soft.uniform[1], color, alpha, ApplyDiscBlend(blendMode));
  GLUniform4f(m_soft.uniform[2], centreX, centreY, innerRadius, outerRadius);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_soft.attribute[0], 3, GL_FLOAT, false, 12, 0);
  FinishDraw(m_soft, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

// ---- CShaderRoundGradient ----------------------------------------------------------------

CShaderRoundGradient::CShaderRoundGradient() : m_program(BuildShaderProgram(*this, kGradient)) {}

// color2 ends up in the middle and color1 at vector length 1 and beyond. Both are sent with alpha
// 1, so their top bytes are ignored, and the blend state stays as the caller left it.
void CShaderRoundGradient::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix,
                                uint32_t color1, uint32_t color2, int buffer, int /*ignored*/) {
  if (!Drawable(buffer, 0, GL_TRIANGLE_STRIP, 4) || !m_program.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  GLUniform4f(m_program.uniform[1], ColorByte(color1, 0), ColorByte(color1, 8),
              ColorByte(color1, 16), 1.0f);
  GLUniform4f(m_program.uniform[2], ColorByte(color2, 0), ColorByte(color2, 8),
              ColorByte(color2, 16), 1.0f);
  CGLVertexAttribEnabler scope;
  // A strip of four 20-byte vertices; the vectors in the buffer decide where the centre lies and
  // how far the gradient reaches.
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, m_program.attribute[1], 2, GL_FLOAT, false, 20, 12);
  FinishDraw(m_program, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

// ---- CShaderLED --------------------------------------------------------------------------

CShaderLED::CShaderLED() : m_program(BuildShaderProgram(*this, kLED)) {
  // Six floats a vertex: position, then u, v and one that no attribute reads. u stops at 0.5625,
  // so the right part of the texture is never shown; that figure belongs together with
  // kTextureWidth and the column layout in BuildLevelPixels.
  const float quad[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0,
                        1, 0, 0, 0.5625f, 0, 0, 1, 1, 0, 0.5625f, 1, 0};
  m_quad = MakeStaticBuffer(quad, sizeof(quad));
}

CShaderLED::~CShaderLED() {
  DeleteStaticBuffer(m_quad);
  // Gives back the reference held on the cached level picture; there is none if no texture was
  // ever built.
  if (m_levelItem != nullptr) m_levelItem->Release();
}

// Writes four rows per step, with the middle step at position 0 and both ends furthest out. For 10
// steps half is 5: step 0 gets position 5/6, step 5 gets 0 and step 9 gets 4/6. The buffer must
// hold 4 * count rows of kTextureWidth, and count must be at least 2, because half is a divisor.
void CShaderLED::BuildLevelPixels(int count, int alpha, uint32_t* pixels) {
  const int half = count / 2;
  auto toByte = [](double value) -> uint32_t {
    const double scaled = value * 255.0;
    // Written as a negated test so that NaN becomes 0 as well as negative values.
    if (!(scaled > 0.0)) return 0;
    // Conversion truncates, so anything above 254 is raised to 255; a value of 1.0 cannot fall
    // short through rounding.
    if (scaled > 254.0) return 255;
    return static_cast<uint32_t>(scaled);
  };
  static const uint32_t kDot[4][4] = {
      {50, 128, 128, 50}, {128, 255, 255, 128}, {128, 255, 255, 128}, {50, 128, 128, 50}};
  for (int i = 0; i < count; ++i) {
    const double position = static_cast<double>(std::abs(i - half)) / (half + 1);
    // The two middle columns light slightly before their neighbours, by 0.02 of the level, held at
    // 0 for the centre step.
    const double inner = std::max(position - 0.02, 0.0);
    const int rank = i < half ? i : count - i;
    // The base glow grows from the ends to the middle. For 10 steps at alpha 255 step 0 gets 1/5
    // and step 5 gets 6/5, which toByte limits to 255.
    const double base = static_cast<double>(alpha) * (rank + 1) / half / 255.0;
    const uint32_t green = toByte(base);
    // One position per block across the bar. The last two blocks hold 1.0, and since the shader
    // lights a texel only when its position is below the level, they show just the base glow for
    // levels up to 1.
    const double positions[6] = {position, inner, inner, position, 1.0, 1.0};
    for (int block = 0; block < 6; ++block) {
      const uint32_t blue = toByte(positions[block]);
      for (int row = 0; row < 4; ++row) {
        uint32_t* line = pixels + static_cast<size_t>(4 * i + row) * kTextureWidth;
        for (int col = 0; col < 4; ++col) {
          // Blocks are four texels wide but three apart, so each block overwrites the last column
          // of the one before. The dot shape is symmetric, so red is the same there; the shared
          // column takes the later block's position. The top byte stays 0, as the shader does not
          // read the texture's alpha.
          line[block * 3 + col] = kDot[row][col] | (green << 8) | (blue << 16);
        }
      }
    }
  }
}

// Makes the level picture for this step count and glow current on texture unit 0, rebuilding it
// only when either differs from the cached one. On false Draw does nothing until a later call
// succeeds.
bool CShaderLED::BindLevelTexture(int count, int alpha) {
  // Cleared first, so no early return below can leave Draw working with an older binding.
  m_bound = false;
  // One step would divide the base glow by zero (half of 1 is 0): no bar below two. The
  // texture is also held to what GL can take (4 rows a step).
  if (count < 2 || count > 1024) return false;
  // Clamped before the comparison, so out-of-range values share the cached picture of the limit
  // they clamp to.
  alpha = ClampAlpha(alpha);
  if (m_levelItem == nullptr || count != m_builtCount || alpha != m_builtAlpha) {
    if (m_levelItem != nullptr) m_levelItem->Release();
    // Reset before the new picture is made: if that fails, the destructor and the next call find
    // null instead of a released pointer, and the next call tries again.
    m_levelItem = nullptr;
    auto* pixels = new CKTDibDC(kTextureWidth, 4 * count);
    if (!pixels->IsValid()) {
      delete pixels;
      return false;
    }
    // BuildLevelPixels fills only the columns of its six blocks; the rest of each row has to be
    // zeroed here.
    std::fill(pixels->GetPixels(), pixels->GetPixels() + kTextureWidth * 4 * count, 0u);
    BuildLevelPixels(count, alpha, pixels->GetPixels());
    m_levelItem = new CDIBDC32(pixels);
    // Recorded only after a successful build, together with the picture they describe.
    m_builtCount = count;
    m_builtAlpha = alpha;
  }
  // A picture whose texture is not available stays cached, so a later call with the same values
  // asks for the texture again without rebuilding the pixels.
  CGLDIB* texture = m_levelItem->GetGLDIB();
  if (texture == nullptr || !texture->HasTexture()) return false;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->GetTexture()));
  m_bound = true;
  return true;
}

// The bar lights from the middle outwards: with 10 steps a level of 0.4 lights steps 3 to 7, whose
// positions are at most 2/6, and a level of 0 lights none, as the comparison is strict.
void CShaderLED::Draw(const Matrix4 matrix, int alpha, int width, int height, float level,
                      uint32_t color, int source, int destination) {
  // m_bound is not cleared after a draw, so several bars can follow one BindLevelTexture as long
  // as nothing else is bound to unit 0 in between.
  if (!m_bound || m_quad == -1 || !m_program.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_quad));
  ApplyBlendFactors(source, destination);
  GLUniform4f(m_program.uniform[1], ColorByte(color, 0), ColorByte(color, 8), ColorByte(color, 16),
              ClampAlpha(alpha) / 255.0f);
  // The quad is scaled to this size, so the whole step pattern stretches with it. The sampler is
  // not sent here: a GLSL uniform starts at 0, which is the unit BindLevelTexture uses.
  GLUniform2f(m_program.uniform[2], static_cast<float>(width), static_cast<float>(height));
  GLUniform1f(m_program.uniform[3], level);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 24, 0);
  SetAttribute(scope, m_program.attribute[1], 2, GL_FLOAT, false, 24, 12);
  FinishDraw(m_program, matrix, GL_TRIANGLE_STRIP, 0, 4);
}
