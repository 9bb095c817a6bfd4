#pragma once
// The controller-sent programs: CShaderButtonGLSL and CShaderLayerGLSL (on CShaderGLSL) and
// CShaderEffects keep up to eight linked programs each, in slots found by the 16-byte
// program id that came with the source and counted by the surfaces that use them. Only the
// fragment source comes from the controller; the vertex program is always ours. UI thread,
// context current.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matrix.h"
#include "shader_common.h"

struct CRenderPass;

constexpr int kGLSLSlotCount = 8;
constexpr int kGLSLProgramIdBytes = 16;
// Longest controller program text accepted (the store's own bound for a program record).
constexpr size_t kMaxControllerProgramText = 256000;
// Floats per vertex of a GLSL draw and of an effect draw (44 bytes).
constexpr int kGLSLVertexFloats = 11;
constexpr int kGLSLVertexStride = 44;

// Parameter record of a GLSL draw, in the byte layout the surfaces fill.
struct GLSLDrawParams {
  int32_t alpha = 255;             // 0..255
  float radius = 0.0f;
  float features[4][4] = {};
  uint32_t featureCount = 0;       // more than 4 count as 4
  uint32_t flash = 0;              // colour word, all four bytes used
  float pixelSize = 0.0f;
};
static_assert(offsetof(GLSLDrawParams, radius) == 4);
static_assert(offsetof(GLSLDrawParams, features) == 8);
static_assert(offsetof(GLSLDrawParams, featureCount) == 72);
static_assert(offsetof(GLSLDrawParams, flash) == 76);
static_assert(offsetof(GLSLDrawParams, pixelSize) == 80);

// The checks every controller program text passes before any compiler sees it: at most
// kMaxControllerProgramText characters, printable ASCII with tab, CR and LF only, and every
// statement from "precision " to the end of its line blanked with spaces (desktop GLSL has
// none; Mesa refuses them). False with the reason when refused; `out` then unchanged.
bool PrepareControllerSource(const char* text, size_t length, std::string* out,
                             std::string* reason);
// Blanks the precision statements of `text` in place.
void BlankPrecisionStatements(std::string& text);

// Each controller-program draw is timed on the GPU (GL_TIME_ELAPSED, read a frame later
// without waiting); a program whose timed draws took more than twice the budget twice in a
// row is refused: its slot keeps the id but draws nothing, so a cost that grows with time
// or features cannot stall the viewer. One draw over it can be the machine's doing (the
// thread descheduled on a loaded machine, or the driver building code for a new draw
// state, which the clock timing counts); a costly program is over at every draw. The
// first draw's time is not judged: the driver builds the program's machine code then.
// Where the query cannot tell one draw's work (llvmpipe: it spans whatever its rasteriser
// threads did between the begin and the end) every kClockTimedEvery-th draw is timed by
// the clock around glFinish instead. Where neither applies nothing is timed.
constexpr int kClockTimedEvery = 4;
struct DrawTimer {
  unsigned query = 0;
  bool pending = false;
  bool refused = false;
  int measured = 0;
  int draws = 0;
  int overLimit = 0;  // timed draws in a row over twice the budget
  int64_t clockStart = -1;  // steady-clock ns of a clock-timed draw in progress
  double clockMs = -1.0;    // a clock-timed draw's figure, judged at the next draw
};
// The draw budget in milliseconds (250 by default; a setting).
void SetControllerDrawBudgetMs(double milliseconds);
double GetControllerDrawBudgetMs();
// Whether this context's controller-program draws are timed at all. Context current.
bool ControllerDrawsTimed();
// The same timing for controller programs drawn outside the slots (the GLSL2 background):
// Check answers true once the program is refused; Begin answers whether End must close.
bool CheckControllerDrawTime(DrawTimer& timer);
bool BeginControllerDrawTiming(DrawTimer& timer);
void EndControllerDrawTiming(DrawTimer& timer, bool begun);
void DeleteControllerDrawTimer(DrawTimer& timer);

class CShaderGLSL : public CGLProgram {
 public:
  enum Location {
    kMatrix, kAlpha, kFlash, kRad, kPixelSize, kFeature1, kFeature2, kFeature3, kFeature4,
    kAttrVtx, kAttrTex, kAttrRad, kAttrColor, kLocationCount
  };

  struct Slot {
    int useCount = 0;
    uint8_t id[kGLSLProgramIdBytes] = {};
    int program = -1;  // GL name; -1 = free
    int location[kLocationCount] = {};
    DrawTimer timer;
  };

  CShaderGLSL() = default;
  // The slots' programs go with the object.
  ~CShaderGLSL() override;
  virtual const char* GetVertexProgram() const = 0;

  // Slot of the id (lowest first), -1 when none.
  int FindProgram(const uint8_t* id) const;
  // Builds the fragment source into a slot: the first free one, else the first with no
  // users (its old program deleted). -1 when every slot is in use, when the text is
  // refused, or when it does not compile or link (the slot then stays free).
  int LoadProgram(const uint8_t* id, const char* fragmentSource);
  void AddRefProgram(const uint8_t* id);
  // The slot of a controller program with one more user: the loaded one, else one built
  // from the graphic store's record of the id. -1 when the store has no such record or its
  // text takes no slot.
  int AcquireStoredProgram(const uint8_t* id);
  // At count 0 reports an assertion and the count stays 0.
  void ReleaseProgram(const uint8_t* id);
  // Blend 0 off, 1 normal alpha, others leave the blend state. Triangles of 44-byte vertices.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int slot, const GLSLDrawParams* params,
            int buffer, int count, int blend);

  const Slot& GetSlot(int index) const { return m_slots[index]; }
  // Whether the slot's program was refused for its draw time.
  bool IsRefused(int index) const;

 private:
  Slot m_slots[kGLSLSlotCount];
};

class CShaderButtonGLSL : public CShaderGLSL {
 public:
  const char* GetVertexProgram() const override;
};

class CShaderLayerGLSL : public CShaderGLSL {
 public:
  const char* GetVertexProgram() const override;
};

class CShaderEffects : public CGLProgram {
 public:
  enum Location { kPosition, kTexCoordIn, kInputColor1, kInputColor2, kTime, kMVPMatrix, kLocationCount };

  struct Slot {
    int useCount = 0;
    uint8_t id[kGLSLProgramIdBytes] = {};
    int program = -1;
    int location[kLocationCount] = {};
    DrawTimer timer;
  };

  CShaderEffects() = default;
  ~CShaderEffects() override;

  int FindEffect(const uint8_t* id) const;
  int LoadEffect(const uint8_t* id, const char* fragmentSource);
  // Our own effect text (the wait ring), compiled at once: only what a controller sends
  // waits for the vetting program.
  int LoadBuiltInEffect(const uint8_t* id, const char* fragmentSource);
  // True while the vetting program has not yet judged the text: LoadEffect's -1 then means
  // "ask again at a later draw", not "failed".
  bool AwaitsVerdict(const char* fragmentSource) const;
  void AddRefEffect(const uint8_t* id);
  // Silent at count 0 (stays 0).
  void ReleaseEffect(const uint8_t* id);
  // Blend 3: constant alpha below 255, off at 255; 0 normal, 1 additive, others keep the
  // function (alpha used in blend 3 only). A strip of four 44-byte vertices; texture -1
  // keeps the bound one.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int slot, int alpha, int buffer,
            int texture, uint32_t milliseconds, int blend);

  const Slot& GetSlot(int index) const { return m_slots[index]; }
  bool IsRefused(int index) const;

 private:
  Slot m_slots[kGLSLSlotCount];
};

// The three vertex programs with a sample fragment program each, for the offline check.
std::vector<const ShaderProgramSource*> GLSLProgramSpecs();

CShaderEffects* ShaderEffects();
CShaderButtonGLSL* ShaderButtonGLSL();
CShaderLayerGLSL* ShaderLayerGLSL();
