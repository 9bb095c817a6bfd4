/*
 * Keeps a table of shader objects and the global alpha in file-local variables. CreateShaderSet
 * fills the table from a factory table that runs parallel to ShaderSlot, and the typed accessors
 * cast a slot's base pointer back to its class without a check. The factory table and the enum
 * must therefore change together, or an accessor would treat one class as another. Until creation
 * has run, the accessors answer null.
 */
#include "shader_set.h"

#include <new>

#include "shader_glsl.h"
#include "shader_round.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "shader_window_pass.h"
#include "shader_yuv.h"

namespace {

CGLProgram* g_slots[kShaderSlotCount] = {};
int g_globalAlpha = 0;

// Nothrow new answers null when memory runs out, which lets creation carry on with that slot
// empty.
template <typename T>
CGLProgram* Make() {
  return new (std::nothrow) T();
}

// Serves the classes whose constructor takes an argument, and passes 0 for it.
template <typename T>
CGLProgram* MakePanel() {
  return new (std::nothrow) T(0);
}

using Factory = CGLProgram* (*)();

// Slot order.
const Factory kFactories[kShaderSlotCount] = {
    Make<CShaderAddMode>,      Make<CShaderTexture>,  Make<CShaderTextureColors>,
    Make<CShaderTextureColorSwap>, Make<CShaderText>, Make<CShaderTextAlphaMap>,
    Make<CShaderColor>,        Make<CShaderFill>,     Make<CShaderYUV422>,
    Make<CShaderRGBA>,         Make<CShaderColorSat>, MakePanel<CShaderPanel>,
    MakePanel<CShaderPanelFade>, Make<CShaderDisc>,   Make<CShaderRoundRect>,
    Make<CShaderLight>,        Make<CShaderEffects>, Make<CShaderButtonGLSL>,
    Make<CShaderLayerGLSL>,   Make<CShaderLED>,      Make<CShaderRoundGradient>,
    Make<CShaderOES>,          Make<CShaderBlurKawase>, Make<CShaderBlit>,
};

// T must be the class the factory at this slot makes. Null passes through the cast unchanged, so
// an empty slot reaches the caller as null.
template <typename T>
T* SlotAs(ShaderSlot slot) {
  return static_cast<T*>(g_slots[slot]);
}

}  // namespace

void CreateShaderSet() {
  for (int slot = 0; slot < kShaderSlotCount; ++slot) {
    // Overwrites the slot without deleting what it held, so DeleteShaderSet must run before a
    // second creation.
    if (kFactories[slot] != nullptr) g_slots[slot] = kFactories[slot]();
  }
}

void DeleteShaderSet() {
  // Iterates by reference so that the null lands in the table and not in a copy.
  for (CGLProgram*& object : g_slots) {
    delete object;
    object = nullptr;
  }
}

void ClearShaderSet() {
  for (CGLProgram*& object : g_slots) object = nullptr;
}

CGLProgram* GetShaderObject(ShaderSlot slot) {
  // kShaderSlotCount itself is out of range and answers null.
  return slot >= 0 && slot < kShaderSlotCount ? g_slots[slot] : nullptr;
}

void SetShaderObject(ShaderSlot slot, CGLProgram* object) {
  if (slot >= 0 && slot < kShaderSlotCount) g_slots[slot] = object;
}

CShaderAddMode* ShaderAddMode() { return SlotAs<CShaderAddMode>(kSlotAddMode); }
CShaderTexture* ShaderTexture() { return SlotAs<CShaderTexture>(kSlotTexture); }
CShaderTextureColors* ShaderTextureColors() { return SlotAs<CShaderTextureColors>(kSlotTextureColors); }
CShaderTextureColorSwap* ShaderTextureColorSwap() { return SlotAs<CShaderTextureColorSwap>(kSlotTextureColorSwap); }
CShaderText* ShaderText() { return SlotAs<CShaderText>(kSlotText); }
CShaderTextAlphaMap* ShaderTextAlphaMap() { return SlotAs<CShaderTextAlphaMap>(kSlotTextAlphaMap); }
CShaderColor* ShaderColor() { return SlotAs<CShaderColor>(kSlotColor); }
CShaderFill* ShaderFill() { return SlotAs<CShaderFill>(kSlotFill); }
CShaderRGBA* ShaderRGBA() { return SlotAs<CShaderRGBA>(kSlotRGBA); }
CShaderColorSat* ShaderColorSat() { return SlotAs<CShaderColorSat>(kSlotColorSat); }
CShaderPanel* ShaderPanel() { return SlotAs<CShaderPanel>(kSlotPanel); }
CShaderPanelFade* ShaderPanelFade() { return SlotAs<CShaderPanelFade>(kSlotPanelFade); }
CShaderDisc* ShaderDisc() { return SlotAs<CShaderDisc>(kSlotDisc); }
CShaderRoundRect* ShaderRoundRect() { return SlotAs<CShaderRoundRect>(kSlotRoundRect); }
CShaderLight* ShaderLight() { return SlotAs<CShaderLight>(kSlotLight); }
CShaderLED* ShaderLED() { return SlotAs<CShaderLED>(kSlotLED); }
CShaderYUV422* ShaderYUV422() { return SlotAs<CShaderYUV422>(kSlotYUV422); }
CShaderOES* ShaderOES() { return SlotAs<CShaderOES>(kSlotOES); }
CShaderBlurKawase* ShaderBlurKawase() { return SlotAs<CShaderBlurKawase>(kSlotBlurKawase); }
CShaderBlit* ShaderBlit() { return SlotAs<CShaderBlit>(kSlotBlit); }
CShaderRoundGradient* ShaderRoundGradient() { return SlotAs<CShaderRoundGradient>(kSlotRoundGradient); }

int GetGlobalAlpha() { return g_globalAlpha; }
// Clamps before storing: -5 becomes 0 and 300 becomes 255.
void SetGlobalAlpha(int alpha) { g_globalAlpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha; }
