// Every surface class the viewer registers, built from hostile configurations and drawn on
// the offscreen context: each integer of the configuration at 0, -1, 2^31 - 1 and INT_MIN,
// each string field at 9,999, 10,000 and 25,000 bytes, and the properties a controller sets
// at the same extremes. The sanitizer flavours halt on the first fault; here each case only
// has to end.
//
// The configurations come from the classes themselves, not from a copy of their layouts:
// a configuration of zeros tells how many bytes a class reads, and a 4-byte value slid over
// every byte of it puts the value into every field of 4 bytes and its high or low bytes into
// the 2- and 1-byte ones. A string field is found as the offset where a 4-byte string in
// place of zeros is read as one (the class then reads exactly that many bytes more).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fontserver_factory.h"
#include "ft_fontserver.h"
#include "clip_stack.h"
#include "graphstore.h"
#include "ktfontserver.h"
#include "ktmsg.h"
#include "mainwndfonts.h"
#include "render_pass.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_rect.h"
#include "test_support.h"

namespace {

using ConfigBytes = std::vector<uint8_t>;

constexpr int kSurfId = 7001;
// Parent id, record id, type word, two 16-bit rectangles, style.
constexpr int kRecordPrefix = 4 + 4 + 4 + 8 + 8 + 4;
// Zeros after every configuration: counts the class reads from them stay small.
constexpr size_t kTail = 512;
constexpr int32_t kExtremes[] = {-1, INT_MAX, INT_MIN};

CFontServer* MakeFreeType() { return new CFT_FontServer(); }
CFontServer* MakePack() { return new CKTFontServer(); }

void PutWordAt(ConfigBytes* bytes, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

class SurfBadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(surfgltest::PrepareSharedGL());
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frameBuffer_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    for (int code = 0; code < kSurfTypeCodeCount; ++code) saved_[code] = GetSurfClass(code);
    // The classes of this library (media, camera, plan and live-picture classes live in
    // libraries of their own).
    RegisterBasicSurfClasses();
    SetFreeTypeFontServerMaker(&MakeFreeType);
    SetPackFontServerMaker(&MakePack);
    fonts_ = std::make_unique<CMainWndFonts>(nullptr);
    fonts_->SetMainWindowLock(wnd_.GetTreeLock());
    fonts_->StartFontServers(folder_.Path().c_str());
  }

  void TearDown() override {
    Clear();
    RestoreGLState();
    if (fonts_ != nullptr) fonts_->StopFontServers();
    fonts_.reset();
    SetFreeTypeFontServerMaker(nullptr);
    SetPackFontServerMaker(nullptr);
    DeleteShaderSet();
    store_.FlushDeferredDeletes();
    for (int code = 0; code < kSurfTypeCodeCount; ++code) {
      if (saved_[code] != nullptr) {
        RegisterSurfClass(code, saved_[code]);
      } else {
        UnregisterSurfClass(code);
      }
    }
  }

  static std::vector<int> RegisteredCodes() {
    std::vector<int> codes;
    for (int code = 1; code < kSurfTypeCodeCount; ++code) {
      if (GetSurfClass(code) != nullptr) codes.push_back(code);
    }
    return codes;
  }

  // Builds one record of `code` with `config` under the window; answers the configuration
  // bytes it read.
  int Build(int code, int nibble, const ConfigBytes& config, int parentId = 0, int id = kSurfId,
            uint32_t style = 0) {
    CKTMSG msg(0, 20114, 0, 0);
    msg.Reserve(static_cast<int>(config.size()) + kRecordPrefix + 8);
    msg.WriteI32(parentId);
    msg.WriteI32(id);
    msg.WriteI32(static_cast<int32_t>(static_cast<uint32_t>(code) | 255u << 20 |
                                      static_cast<uint32_t>(nibble) << 28));
    msg.WriteRect16(CKTRect(10, 10, 200, 150));
    msg.WriteRect16(CKTRect(10, 10, 150, 200));
    msg.WriteI32(static_cast<int32_t>(style));
    msg.WriteBytes(config.data(), static_cast<int>(config.size()));
    msg.Rewind();
    BuildSurfaceEntries(&wnd_, &msg, 0, 1);
    return msg.GetCursor() - kRecordPrefix;
  }

  // Hostile configurations leave the shared context as no class would (depth tests, a
  // capture's frame buffer and viewport): the next test finds the context's defaults.
  void RestoreGLState() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(frameBuffer_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    for (GLenum cap : {GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_BLEND, GL_CULL_FACE}) {
      glDisable(cap);
    }
    glDepthFunc(GL_LESS);
    glBlendFunc(GL_ONE, GL_ZERO);
    glLineWidth(1.0f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // One frame of the window's tree, as the main loop draws it; nothing is read back.
  void Draw() {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    Matrix4 projection;
    wnd_.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd_;
    wnd_.SetStateFlags(wnd_.GetStateFlags() | SurfState::kContentDirty);
    CKTLock lock(wnd_.GetTreeLock());
    wnd_.Render(255, &paint, projection, &pass);
  }

  void Clear() {
    {
      CKTLock lock(wnd_.GetTreeLock());
      wnd_.RemoveAllChildren();
    }
    store_.FlushDeferredDeletes();
  }

  // Builds, steps the animations the class started and draws one frame; then clears.
  void BuildAndDraw(int code, int nibble, const ConfigBytes& config) {
    Build(code, nibble, config);
    wnd_.StepAnimations();
    Draw();
    Clear();
  }

  kttest::TempDir folder_;
  CGraphicStore store_;
  CMainWndCore wnd_{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
  std::unique_ptr<CMainWndFonts> fonts_;
  SurfConstructor saved_[kSurfTypeCodeCount] = {};
  GLint frameBuffer_ = 0;
  GLint viewport_[4] = {};
};

// The flag nibbles tried: none, and bits 1 to 3 (bit 0 asks for 32-bit rectangles), which
// some classes read as "a version field follows" or "one picture for both layouts".
constexpr int kNibbles[] = {0, 0xE};

TEST_F(SurfBadConfigTest, EveryIntegerOfEveryClassAtItsExtremes) {
  const std::vector<int> codes = RegisteredCodes();
  ASSERT_GT(codes.size(), 50u) << "the viewer's classes were not registered";
  for (int code : codes) {
    for (int nibble : kNibbles) {
      SCOPED_TRACE("type " + std::to_string(code) + " nibble " + std::to_string(nibble));
      const int read = Build(code, nibble, ConfigBytes(kTail, 0));
      Clear();
      const size_t length = static_cast<size_t>(std::max(read, 4));
      const ConfigBytes zeros(length + kTail, 0);
      // Every field at once: uniform fills of each extreme.
      for (int32_t value : kExtremes) {
        ConfigBytes config = zeros;
        for (size_t at = 0; at + 4 <= config.size(); at += 4) PutWordAt(&config, at, value);
        BuildAndDraw(code, nibble, config);
      }
      // One field at a time (the nibble changes which fields there are, not how they are
      // used: the fills cover the other nibble).
      for (size_t at = 0; nibble == 0 && at < length; ++at) {
        for (int32_t value : kExtremes) {
          ConfigBytes config = zeros;
          PutWordAt(&config, at, value);
          BuildAndDraw(code, nibble, config);
        }
      }
    }
  }
}

TEST_F(SurfBadConfigTest, EveryStringFieldAtTheLimitsAndPast) {
  struct Size {
    uint32_t word;
    size_t bytes;
  };
  const Size sizes[] = {
      {9999, 9999},                                 // narrow, one below the field limit
      {10000, 10000},                               // narrow, at the limit (20,002 bytes wide)
      {25000, 25000},                               // narrow, past the limit: skipped
      {CKTMSG::kWideStringBit | 10000, 10000},      // 5,000 UTF-16 units
      {CKTMSG::kWideStringBit | 25000, 25000},      // past the limit
  };
  std::set<int> codesWithStrings;
  for (int code : RegisteredCodes()) {
    for (int nibble : kNibbles) {
      SCOPED_TRACE("type " + std::to_string(code) + " nibble " + std::to_string(nibble));
      const int read = std::max(Build(code, nibble, ConfigBytes(kTail, 0)), 0);
      Clear();
      for (int at = 0; at + 4 <= std::max(read, 4); ++at) {
        ConfigBytes probe(static_cast<size_t>(read) + kTail + 4, 0);
        PutWordAt(&probe, static_cast<size_t>(at), 4);
        std::memset(&probe[static_cast<size_t>(at) + 4], 'A', 4);
        const bool isString = Build(code, nibble, probe) == read + 4;
        Clear();
        if (!isString) continue;
        codesWithStrings.insert(code);
        for (const Size& size : sizes) {
          SCOPED_TRACE("string at " + std::to_string(at) + " of " + std::to_string(size.bytes) + " bytes");
          ConfigBytes config(static_cast<size_t>(at), 0);
          config.resize(config.size() + 4);
          PutWordAt(&config, static_cast<size_t>(at), static_cast<int32_t>(size.word));
          config.resize(config.size() + (size.bytes + 3) / 4 * 4, 'A');
          config.resize(config.size() + static_cast<size_t>(read) + kTail, 0);
          BuildAndDraw(code, nibble, config);
        }
      }
    }
  }
  // The probe finds the texts' and the edit field's strings at least.
  for (int code : {6, 24, 51, 55, 63}) EXPECT_EQ(codesWithStrings.count(code), 1u) << code;
}

TEST_F(SurfBadConfigTest, EveryPropertyOfEveryClassAtItsExtremes) {
  for (int code : RegisteredCodes()) {
    SCOPED_TRACE("type " + std::to_string(code));
    for (int32_t value : kExtremes) {
      Build(code, 0, ConfigBytes(kTail, 0));
      // A dimmable plain child: the properties that pass down to children (the dim level)
      // are drawn too.
      Build(0, 0, ConfigBytes(kTail, 0), kSurfId, kSurfId + 1, SurfStyle::kDimmable);
      CSurf* surf = wnd_.FindSurfById(kSurfId);
      // The properties one after the other on one surface, drawn after each.
      for (int bit = 0; surf != nullptr && bit < 32; ++bit) {
        {
          CKTLock lock(wnd_.GetTreeLock());
          surf->SetProperty(static_cast<int>(1u << bit), value, 0);
        }
        wnd_.StepAnimations();
        Draw();
      }
      Clear();
      // Each property alone on a fresh surface: one set before it may hide the surface
      // (a hidden layout, alpha 0) and keep the later ones from being drawn.
      for (int bit = 0; bit < 32; ++bit) {
        Build(code, 0, ConfigBytes(kTail, 0));
        Build(0, 0, ConfigBytes(kTail, 0), kSurfId, kSurfId + 1, SurfStyle::kDimmable);
        if (CSurf* fresh = wnd_.FindSurfById(kSurfId)) {
          CKTLock lock(wnd_.GetTreeLock());
          fresh->SetProperty(static_cast<int>(1u << bit), value, 0);
        }
        wnd_.StepAnimations();
        Draw();
        Clear();
      }
    }
  }
}

// The dim level a controller sets scales the dimmable children's alpha by
// (255 - level) / 255: it is held to 0..255 and the children are drawn.
TEST_F(SurfBadConfigTest, DimLevelIsBoundedWhereItIsSet) {
  const struct {
    int32_t asked;
    int kept;
  } cases[] = {{-1, 0}, {256, 255}, {INT_MAX, 255}, {0xFFFFFF, 255}, {INT_MIN, 0}, {128, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE("dim " + std::to_string(c.asked));
    Build(0, 0, ConfigBytes(kTail, 0));
    Build(0, 0, ConfigBytes(kTail, 0), kSurfId, kSurfId + 1, SurfStyle::kDimmable);
    CSurf* parent = wnd_.FindSurfById(kSurfId);
    ASSERT_NE(parent, nullptr);
    {
      CKTLock lock(wnd_.GetTreeLock());
      parent->SetProperty(0x20000000, c.asked, 0);
    }
    wnd_.StepAnimations();
    EXPECT_EQ(parent->GetDimLevel(), c.kept);
    Draw();
    Clear();
  }
}

// A drag polygon's vertices are drawn at their offsets from the surface: vertices near the
// ends of the range, with and without a reference size, with handles of no size and of the
// largest.
TEST_F(SurfBadConfigTest, DragPolygonVerticesAtTheExtremes) {
  const int32_t coordinates[] = {0x7FFFFFF0, INT_MAX, INT_MIN, -1};
  for (int32_t handle : {0, 32767}) {
  for (int32_t reference : {0, 1}) {
    for (int32_t x : coordinates) {
      SCOPED_TRACE("x " + std::to_string(x) + " reference " + std::to_string(reference) +
                   " handle " + std::to_string(handle));
      const int32_t words[] = {1, handle, 0, -1, -1, -1, reference, reference, 3,
                               x, 5, 5, x, x, 0};
      ConfigBytes config(sizeof(words) + kTail, 0);
      for (size_t i = 0; i < sizeof(words) / 4; ++i) PutWordAt(&config, i * 4, words[i]);
      BuildAndDraw(85, 0, config);
    }
  }
  }
}

// Every class as the child of a scrolled area, of a zoomed and of a rotated parent, each
// with its offsets, pan, scale or angle at the extremes, the child zoomed and rotated
// likewise: the centre a zoom or rotation turns about is taken from the offsets the
// parents pass down.
TEST_F(SurfBadConfigTest, EveryClassUnderScrolledZoomedAndRotatedParents) {
  constexpr int kParentId = kSurfId + 100;
  enum Parent { kScrolled, kScrolledUnculled, kZoomed, kRotated };
  auto buildParent = [&](Parent kind, int32_t value) {
    if (kind == kScrolled || kind == kScrolledUnculled) {
      // Every configuration word at the extreme, the offsets included (flag nibble 2);
      // an area that culls nothing (style 0x40000) draws every child at its offset.
      ConfigBytes config(kTail, 0);
      for (size_t at = 0; at + 4 <= 64; at += 4) PutWordAt(&config, at, value);
      Build(5, 2, config, 0, kParentId, kind == kScrolledUnculled ? 0x40000u : 0u);
      return;
    }
    Build(0, 0, ConfigBytes(kTail, 0), 0, kParentId);
    CSurf* parent = wnd_.FindSurfById(kParentId);
    ASSERT_NE(parent, nullptr);
    CKTLock lock(wnd_.GetTreeLock());
    if (kind == kZoomed) {
      parent->SetZoomRect(CKTRect(value, value, value, value));
    } else {
      for (int axis = 0; axis < 3; ++axis) parent->SetRotation(axis, value);
    }
  };
  for (int code : RegisteredCodes()) {
    for (Parent kind : {kScrolled, kScrolledUnculled, kZoomed, kRotated}) {
      for (int32_t value : kExtremes) {
        SCOPED_TRACE("type " + std::to_string(code) + " under parent kind " +
                     std::to_string(kind) + " at " + std::to_string(value));
        buildParent(kind, value);
        Build(code, 0, ConfigBytes(kTail, 0), kParentId, kSurfId);
        if (CSurf* child = wnd_.FindSurfById(kSurfId)) {
          CKTLock lock(wnd_.GetTreeLock());
          child->SetZoomRect(CKTRect(value, value, 1000, 1000));
          child->SetRotation(2, value);
        }
        wnd_.StepAnimations();
        Draw();
        Clear();
      }
    }
  }
}

}  // namespace
