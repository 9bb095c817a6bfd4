/*
 * Reads a list of drawing items from a message into a linked list of primitives and draws them in
 * arrival order. Most primitives turn their coordinates into GL vertex buffers while loading, so
 * Load needs a current GL context just as Draw does; the gradients that scale with the target keep
 * their rectangles and build buffers when drawn. A buffer of -1 means there is none. Loading stops
 * at the first item that cannot be read and keeps those before it, since items carry no length to
 * skip by.
 */
#include "graphic_encoder.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>

#include "clip_stack.h"
#include "gl_calls.h"
#include "gl_name_queue.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"

namespace {

// Edges in 64 bits: a controller's rectangle may place its far edge past the int range.
float RightEdge(const GraphicRect& r) { return static_cast<float>(static_cast<int64_t>(r.x) + r.w); }
float BottomEdge(const GraphicRect& r) { return static_cast<float>(static_cast<int64_t>(r.y) + r.h); }

// Uploads the vertices once and answers the buffer name, or -1 for an empty array or when no name
// is available. An item with an empty list therefore loads successfully and simply has no buffer
// to draw.
int MakeBuffer(const void* bytes, size_t size) {
  if (size == 0) return -1;
  const unsigned name = GLGenBuffer();
  if (name == 0) return -1;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(size), bytes, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return static_cast<int>(name);
}

struct P3 {
  float x, y, z;
};
// Uploaded as raw memory: three floats and four bytes make 16 bytes without padding, so the field
// order is the vertex layout in the buffer.
struct P3C4 {
  float x, y, z;
  uint8_t rgba[4];
};
// u and v carry a vertex's offset from the centre of the nearest round end, not a texture
// position.
struct P3R2 {
  float x, y, z, u, v;
};

// The lowest byte of the colour comes first and the highest is alpha: 0x80332211 becomes 0x11,
// 0x22, 0x33, 0x80.
P3C4 Colored(float x, float y, uint32_t color) {
  return {x, y, 0.0f,
          {static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
           static_cast<uint8_t>((color >> 16) & 0xFF), static_cast<uint8_t>(color >> 24)}};
}

// Two triangles that share the diagonal from (x1, y) to (x, y1). The draw calls count on exactly
// six vertices for a rectangle.
void AddRectP3(std::vector<P3>* out, float x, float y, float x1, float y1) {
  for (const P3& p : {P3{x, y, 0}, P3{x1, y, 0}, P3{x, y1, 0}, P3{x, y1, 0}, P3{x1, y, 0},
                      P3{x1, y1, 0}}) {
    out->push_back(p);
  }
}

// The vertices at y take the top colour and those at y1 the bottom one, so interpolation between
// them gives a vertical gradient.
void AddRectP3C4(std::vector<P3C4>* out, float x, float y, float x1, float y1, uint32_t top,
                 uint32_t bottom) {
  out->push_back(Colored(x, y, top));
  out->push_back(Colored(x1, y, top));
  out->push_back(Colored(x, y1, bottom));
  out->push_back(Colored(x, y1, bottom));
  out->push_back(Colored(x1, y, top));
  out->push_back(Colored(x1, y1, bottom));
}

int64_t BytesLeft(CKTMSG* msg) { return int64_t{msg->GetLength()} - msg->GetCursor(); }

// The count of items of `itemBytes` each; false (logged) when the body cannot hold them.
bool ReadCount(CKTMSG* msg, int itemBytes, uint32_t* count) {
  *count = msg->ReadU32();
  if (msg->HasError()) return false;
  // The product is taken in 64 bits: 0x20000001 items of 8 bytes would wrap to 8 in 32 bits and
  // pass. Callers size their vectors from this count, so the check has to come before any
  // allocation.
  if (int64_t{*count} * itemBytes > BytesLeft(msg)) {
    LogError("CGraphicEncoder: %u items of %d bytes exceed the %lld bytes left", *count,
             itemBytes, static_cast<long long>(BytesLeft(msg)));
    return false;
  }
  return true;
}

uint32_t ReadColor3(CKTMSG* msg) { return msg->ReadColor24(); }

// A rectangle takes 8 bytes, four 16-bit values read as signed, so 0xFFFF is a coordinate of -1.
// The vector is sized only after the body is known to hold them all.
bool ReadRects(CKTMSG* msg, std::vector<GraphicRect>* rects) {
  uint32_t n = 0;
  if (!ReadCount(msg, 8, &n)) return false;
  rects->resize(n);
  for (GraphicRect& r : *rects) {
    r.x = static_cast<int16_t>(msg->ReadU16());
    r.y = static_cast<int16_t>(msg->ReadU16());
    r.w = static_cast<int16_t>(msg->ReadU16());
    r.h = static_cast<int16_t>(msg->ReadU16());
  }
  return !msg->HasError();
}

// Item type 1: rectangles in one colour with an alpha of their own, all in one buffer and drawn by
// one call.
class CFillRectPrimitive : public CGraphicPrimitive {
 public:
  ~CFillRectPrimitive() override { DropGLBuffer(&m_buffer); }
  bool Load(CKTMSG* msg) {
    m_color = ReadColor3(msg);
    m_alpha = static_cast<int>(msg->ReadU32());
    std::vector<GraphicRect> rects;
    if (msg->HasError() || !ReadRects(msg, &rects)) return false;
    std::vector<P3> v;
    for (const GraphicRect& r : rects) {
      AddRectP3(&v, static_cast<float>(r.x), static_cast<float>(r.y),
                RightEdge(r), BottomEdge(r));
    }
    m_count = static_cast<int>(rects.size());
    m_buffer = MakeBuffer(v.data(), v.size() * sizeof(P3));
    return true;
  }
  void Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass, CClipStack*,
            const GraphicDrawContext&) override {
    if (m_buffer == -1 || ShaderFill() == nullptr) return;
    // The item's alpha and the caller's are multiplied on a scale where 255 is full: 128 and 128
    // give 64.
    ShaderFill()->Draw(pass, matrix, alpha * m_alpha / 255, m_color, m_buffer, GL_TRIANGLES,
                       6 * m_count, 12, 0, 0);
  }

 private:
  uint32_t m_color = 0;
  int m_alpha = 255;
  int m_count = 0;
  int m_buffer = -1;
};

// Item type 3: one connected line through all its points, in one colour.
class CPLinePrimitive : public CGraphicPrimitive {
 public:
  ~CPLinePrimitive() override { DropGLBuffer(&m_buffer); }
  bool Load(CKTMSG* msg) {
    m_color = ReadColor3(msg);
    // This byte is not used, but it must be read for the cursor to reach the count.
    msg->ReadU8();
    uint32_t n = 0;
    if (msg->HasError() || !ReadCount(msg, 4, &n)) return false;
    std::vector<P3> v(n);
    for (P3& p : v) {
      p.x = static_cast<int16_t>(msg->ReadU16());
      p.y = static_cast<int16_t>(msg->ReadU16());
      p.z = 0.0f;
    }
    if (msg->HasError()) return false;
    m_count = static_cast<int>(n);
    m_buffer = MakeBuffer(v.data(), v.size() * sizeof(P3));
    return true;
  }
  void Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass, CClipStack*,
            const GraphicDrawContext&) override {
    if (m_buffer == -1 || ShaderFill() == nullptr) return;
    // The line width is GL state that outlasts a draw call, so it is set before each strip; the
    // outlines of type 6 set a different one.
    glLineWidth(2.0f);
    ShaderFill()->Draw(pass, matrix, alpha, m_color, m_buffer, GL_LINE_STRIP, m_count, 12, 0, 0);
  }

 private:
  uint32_t m_color = 0;
  int m_count = 0;
  int m_buffer = -1;
};

// Item types 4 and 8: rectangles with a vertical gradient. Type 4 sends three colours without
// alpha, made opaque here, and the third paints a frame; type 8 sends two colours with their own
// alpha and has no frame.
class CGradientPrimitive : public CGraphicPrimitive {
 public:
  ~CGradientPrimitive() override { DropGLBuffer(&m_buffer); }
  bool Load(CKTMSG* msg, int type) {
    uint32_t top, bottom, frame = 0;
    if (type == 4) {
      top = ReadColor3(msg) | 0xFF000000u;
      bottom = ReadColor3(msg) | 0xFF000000u;
      frame = ReadColor3(msg) | 0xFF000000u;
    } else {
      top = msg->ReadU32();
      bottom = msg->ReadU32();
    }
    std::vector<GraphicRect> rects;
    if (msg->HasError() || !ReadRects(msg, &rects)) return false;
    std::vector<P3C4> v;
    for (const GraphicRect& r : rects) {
      const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
      const float x1 = RightEdge(r), y1 = BottomEdge(r);
      if (type == 4) {
        // The frame is a full rectangle painted first, and the gradient covers all but its
        // one-pixel border. For a rectangle from 0 to 10 the gradient runs from 1 to 9. Swapping
        // the two calls would hide the gradient under the frame colour.
        AddRectP3C4(&v, x, y, x1, y1, frame, frame);
        AddRectP3C4(&v, x + 1, y + 1, x1 - 1, y1 - 1, top, bottom);
      } else {
        AddRectP3C4(&v, x, y, x1, y1, top, bottom);
      }
    }
    // A framed rectangle is two quads, so 12 vertices; Draw multiplies this by the number of
    // rectangles.
    m_perRect = type == 4 ? 12 : 6;
    m_count = static_cast<int>(rects.size());
    m_buffer = MakeBuffer(v.data(), v.size() * sizeof(P3C4));
    return true;
  }
  void Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass, CClipStack*,
            const GraphicDrawContext&) override {
    if (m_buffer == -1 || ShaderColor() == nullptr) return;
    ShaderColor()->Draw(pass, matrix, alpha, m_buffer, GL_TRIANGLES, m_perRect * m_count);
  }

 private:
  int m_perRect = 6;
  int m_count = 0;
  int m_buffer = -1;
};

// Item types 5, 6 and 9: vertical gradients whose rectangles may scale with the target. The target
// size is known only when drawing, so loading keeps the raw rectangles and Draw builds the
// buffers. Type 9 brings alpha in its colours, the other two are opaque, and type 6 adds an
// outline.
class CGradientPrimitiveFixDY : public CGraphicPrimitive {
 public:
  ~CGradientPrimitiveFixDY() override {
    DropGLBuffer(&m_outline);
    DropGLBuffer(&m_triangles);
  }
  bool Load(CKTMSG* msg, int type) {
    if (type == 9) {
      m_top = msg->ReadU32();
      m_bottom = msg->ReadU32();
    } else {
      m_top = ReadColor3(msg) | 0xFF000000u;
      m_bottom = ReadColor3(msg) | 0xFF000000u;
      if (type == 6) m_outlineColor = ReadColor3(msg);
    }
    // Two bytes that are read only to bring the cursor to the rectangle count.
    msg->ReadU16();
    return !msg->HasError() && ReadRects(msg, &m_rects);
  }
  void Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass, CClipStack*,
            const GraphicDrawContext& c) override {
    const int n = static_cast<int>(m_rects.size());
    if (n < 1 || c.targetWidth < 1 || c.targetHeight < 1) return;
    // Buffers are reused while the target keeps its size. A new size drops both and scales again
    // from the raw rectangles, so rounding does not build up over repeated resizes.
    if (m_triangles == -1 || c.targetWidth != m_builtWidth || c.targetHeight != m_builtHeight) {
      DropGLBuffer(&m_outline);
      DropGLBuffer(&m_triangles);
      std::vector<P3C4> v;
      std::vector<P3> lines;
      for (const GraphicRect& raw : m_rects) {
        const GraphicRect r = ScaleGraphicRect(raw, c.flags, c.referenceWidth, c.referenceHeight,
                                               c.targetWidth, c.targetHeight);
        const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
        const float x1 = RightEdge(r), y1 = BottomEdge(r);
        v.push_back(Colored(x, y, m_top));
        v.push_back(Colored(x, y1, m_bottom));
        v.push_back(Colored(x1, y, m_top));
        v.push_back(Colored(x, y1, m_bottom));
        v.push_back(Colored(x1, y1, m_bottom));
        v.push_back(Colored(x1, y, m_top));
        if (m_type == 6) {
          // Four separate segments of two points each, because the outlines of all rectangles
          // share one GL_LINES call; a strip would join one rectangle to the next. This is where
          // the 8 vertices per rectangle in the draw call come from.
          for (const P3& p : {P3{x, y, 0}, P3{x1, y, 0}, P3{x1, y, 0}, P3{x1, y1, 0},
                              P3{x1, y1, 0}, P3{x, y1, 0}, P3{x, y1, 0}, P3{x, y, 0}}) {
            lines.push_back(p);
          }
        }
      }
      m_triangles = MakeBuffer(v.data(), v.size() * sizeof(P3C4));
      m_outline = MakeBuffer(lines.data(), lines.size() * sizeof(P3));
      m_builtWidth = c.targetWidth;
      m_builtHeight = c.targetHeight;
    }
    if (ShaderRGBA() != nullptr) {
      ShaderRGBA()->Draw(pass, matrix, alpha, m_triangles, GL_TRIANGLES, 6 * n, 0);
    }
    if (m_type == 6 && m_outline != -1 && ShaderFill() != nullptr) {
      glLineWidth(1.0f);
      ShaderFill()->Draw(pass, matrix, alpha, m_outlineColor, m_outline, GL_LINES, 8 * n, 12, 0, 0);
    }
  }

 private:
  std::vector<GraphicRect> m_rects;
  int m_builtWidth = 0;
  int m_builtHeight = 0;
  int m_outline = -1;
  int m_triangles = -1;
  uint32_t m_outlineColor = 0;
  uint32_t m_top = 0;
  uint32_t m_bottom = 0;
};

// Item types 10 and 11: horizontal bars with round ends, all of one radius and centred on one y.
// Type 11 adds a byte to each bar that, when not zero, has a smaller shape drawn over it.
class CHzRoundRectArray : public CGraphicPrimitive {
 public:
  ~CHzRoundRectArray() override {
    DropGLBuffer(&m_bars);
    DropGLBuffer(&m_marks);
  }
  bool Load(CKTMSG* msg, int type) {
    m_color = msg->ReadU32();
    const int c = static_cast<int>(msg->ReadU32());
    m_radius = static_cast<int>(msg->ReadU32());
    uint32_t n = 0;
    // A bar takes 4 bytes, x and length, and type 11 has the mark byte as a fifth.
    if (msg->HasError() || !ReadCount(msg, type == 11 ? 5 : 4, &n)) return false;
    std::vector<P3R2> bars;
    std::vector<P3R2> marks;
    const float r = static_cast<float>(m_radius);
    const float cy = static_cast<float>(c);
    for (uint32_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(static_cast<int16_t>(msg->ReadU16()));
      const int length = static_cast<int16_t>(msg->ReadU16());
      const bool mark = type == 11 && msg->ReadU8() != 0;
      if (msg->HasError()) return false;
      std::vector<P3R2> quads;
      // Adds two triangles over the full height of the bar. v runs from -r at the top to r at the
      // bottom, while the caller chooses how u runs across.
      auto quad = [&](float x0, float x1, float u0, float u1) {
        for (const P3R2& p : {P3R2{x0, cy - r, 0, u0, -r}, P3R2{x0, cy + r, 0, u0, r},
                              P3R2{x1, cy + r, 0, u1, r}, P3R2{x0, cy - r, 0, u0, -r},
                              P3R2{x1, cy + r, 0, u1, r}, P3R2{x1, cy - r, 0, u1, -r}}) {
          quads.push_back(p);
        }
      };
      // With x 10, length 20 and r 5, the left end covers 5 to 10, the middle 10 to 30 and the
      // right end 30 to 35. In the middle u stays 0, so only the distance from the centre line
      // varies. A length of 1 or less gives a single disc from 5 to 15.
      if (length > 1) {
        const float l = static_cast<float>(length);
        quad(x - r, x, -r, 0);
        quad(x, x + l, 0, 0);
        quad(x + l, x + l + r, 0, r);
      } else {
        quad(x - r, x + r, -r, r);
      }
      bars.insert(bars.end(), quads.begin(), quads.end());
      if (mark) marks.insert(marks.end(), quads.begin(), quads.end());
    }
    // These count vertices, not bars: a long bar has 18 and a disc 6, so no fixed factor could be
    // applied when drawing.
    m_barCount = static_cast<int>(bars.size());
    m_markCount = static_cast<int>(marks.size());
    m_bars = MakeBuffer(bars.data(), bars.size() * sizeof(P3R2));
    m_marks = MakeBuffer(marks.data(), marks.size() * sizeof(P3R2));
    return true;
  }
  void Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass, CClipStack* clip,
            const GraphicDrawContext&) override {
    CShaderRoundRect* shader = ShaderRoundRect();
    if (shader == nullptr) return;
    const float sx = clip != nullptr ? clip->GetScaleX() : 1.0f;
    const float sy = clip != nullptr ? clip->GetScaleY() : 1.0f;
    uint32_t color = m_color;
    if (alpha < 255) {
      // Only the top byte is scaled, and a negative alpha counts as 0. A colour alpha of 128 drawn
      // at 128 becomes 64.
      const uint32_t a = (color >> 24) * static_cast<uint32_t>(alpha < 0 ? 0 : alpha) / 255;
      color = (color & 0xFFFFFFu) | (a << 24);
    }
    if (m_bars != -1) {
      shader->DrawCircles(pass, matrix, color, static_cast<float>(m_radius), m_bars, m_barCount,
                          0, sx, sy);
    }
    // Marks come after the bars so that they lie on top. They reuse the bars' quads, and only the
    // radius, 3 less, makes them smaller.
    if (m_marks != -1) {
      shader->DrawCircles(pass, matrix, 0x90000000u, static_cast<float>(m_radius - 3), m_marks,
                          m_markCount, 0, sx, sy);
    }
  }

 private:
  uint32_t m_color = 0;
  int m_radius = 0;
  int m_barCount = 0;
  int m_markCount = 0;
  int m_bars = -1;
  int m_marks = -1;
};

}  // namespace

// Maps a rectangle from the reference size to the target size when flag 0x10000 is set. A
// reference side of 0 returns it unchanged, which also keeps the division from failing. With a
// reference width of 320 and a target width of 640, an x of 10 becomes 20.
GraphicRect ScaleGraphicRect(const GraphicRect& r, uint32_t flags, int refW, int refH, int W,
                             int H) {
  if ((flags & 0x10000) == 0 || refW == 0 || refH == 0) return r;
  auto scale = [](int v, int to, int from) {
    return static_cast<int>(static_cast<uint32_t>(v) * static_cast<uint32_t>(to) /
                            static_cast<uint32_t>(from));
  };
  GraphicRect out{scale(r.x, W, refW), scale(r.y, H, refH), scale(r.w, W, refW),
                  scale(r.h, H, refH)};
  // The division drops fractions: a width of 1 scaled from 1000 to 400 gives 0. It is raised to 1
  // so that a thin rectangle does not vanish on a small target.
  if (r.w > 0 && out.w < 1) out.w = 1;
  if (r.h > 0 && out.h < 1) out.h = 1;
  return out;
}

CGraphicEncoder::~CGraphicEncoder() { Clear(); }

// The next pointer is read before its owner is deleted. Deleting an item also drops its GL
// buffers, and the head ends as null, so the list can be filled again.
void CGraphicEncoder::Clear() {
  while (m_pHead != nullptr) {
    CGraphicPrimitive* next = m_pHead->m_pNext;
    delete m_pHead;
    m_pHead = next;
  }
}

int CGraphicEncoder::GetCount() const {
  int n = 0;
  for (CGraphicPrimitive* p = m_pHead; p != nullptr; p = p->m_pNext) ++n;
  return n;
}

// Replaces the whole list; the old items go even when the new message turns out to be cut short.
// The count is not checked against the body, because item sizes differ, so a count that is too
// large ends at the first failed read.
void CGraphicEncoder::Load(CKTMSG* msg) {
  Clear();
  m_referenceWidth = static_cast<int16_t>(msg->ReadU16());
  m_referenceHeight = static_cast<int16_t>(msg->ReadU16());
  const uint32_t count = msg->ReadU32();
  if (msg->HasError()) {
    LogError("CGraphicEncoder: the list header is cut short");
    return;
  }
  // Points at the link to fill next, first the head and then the last item's own link. Items are
  // appended in arrival order without walking the list.
  CGraphicPrimitive** tail = &m_pHead;
  for (uint32_t i = 0; i < count; ++i) {
    const int type = static_cast<int16_t>(msg->ReadU16());
    if (msg->HasError()) {
      LogError("CGraphicEncoder: the list ends after %u of %u items", i, count);
      return;
    }
    CGraphicPrimitive* item = nullptr;
    bool ok = false;
    switch (type) {
      case 1: {
        auto* p = new CFillRectPrimitive();
        ok = p->Load(msg);
        item = p;
        break;
      }
      case 3: {
        auto* p = new CPLinePrimitive();
        ok = p->Load(msg);
        item = p;
        break;
      }
      case 4:
      case 8: {
        auto* p = new CGradientPrimitive();
        ok = p->Load(msg, type);
        item = p;
        break;
      }
      case 5:
      case 6:
      case 9: {
        auto* p = new CGradientPrimitiveFixDY();
        p->m_type = type;
        ok = p->Load(msg, type);
        item = p;
        break;
      }
      case 10:
      case 11: {
        auto* p = new CHzRoundRectArray();
        ok = p->Load(msg, type);
        item = p;
        break;
      }
      default:
        // Items carry no length, so nothing after an unknown type can be trusted.
        LogError("CGraphicEncoder: unknown primitive type %d ends the list", type);
        return;
    }
    if (!ok) {
      // Nothing is built from the zeros a failed read leaves.
      LogError("CGraphicEncoder: item %u (type %d) is cut short; the list ends there", i, type);
      // The item is not linked yet, so nothing else would free it. Those already in the list stay
      // and are drawn.
      delete item;
      return;
    }
    // Linking comes after a complete load, so the list holds no half-read item.
    item->m_type = type;
    *tail = item;
    tail = &item->m_pNext;
  }
}

// The pass offset is applied once, into m_work, and all items draw with that matrix. Later items
// paint over earlier ones.
void CGraphicEncoder::Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass,
                           CClipStack* clip, uint32_t flags, int targetWidth, int targetHeight) {
  if (m_pHead == nullptr) return;
  const float ox = pass != nullptr ? static_cast<float>(pass->offsetX) : 0.0f;
  const float oy = pass != nullptr ? static_cast<float>(pass->offsetY) : 0.0f;
  MatrixTranslate(ox, oy, 0.0f, matrix, m_work);
  // The reference size comes from the list and the target size from the caller; together they let
  // an item scale itself.
  const GraphicDrawContext context{flags, m_referenceWidth, m_referenceHeight, targetWidth,
                                   targetHeight};
  for (CGraphicPrimitive* p = m_pHead; p != nullptr; p = p->m_pNext) {
    p->Draw(alpha, m_work, pass, clip, context);
  }
}
