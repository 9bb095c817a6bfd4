#pragma once
// The process-wide shader set: one object per shader class, created once the GL context
// exists (CreateShaderSet, in the order of ShaderSlot) and deleted at shutdown. Callers
// reach an object through its accessor; a slot whose class failed to allocate answers
// null. Also the global alpha that the panel draws and the masked texture draw multiply
// by. UI thread only.
class CGLProgram;
class CShaderAddMode;
class CShaderTexture;
class CShaderTextureColors;
class CShaderTextureColorSwap;
class CShaderText;
class CShaderTextAlphaMap;
class CShaderColor;
class CShaderFill;
class CShaderRGBA;
class CShaderColorSat;
class CShaderPanel;
class CShaderPanelFade;
class CShaderDisc;
class CShaderRoundRect;
class CShaderLight;
class CShaderLED;
class CShaderRoundGradient;
class CShaderYUV422;
class CShaderOES;
class CShaderBlurKawase;
class CShaderBlit;

enum ShaderSlot {
  kSlotAddMode,
  kSlotTexture,
  kSlotTextureColors,
  kSlotTextureColorSwap,
  kSlotText,
  kSlotTextAlphaMap,
  kSlotColor,
  kSlotFill,
  kSlotYUV422,
  kSlotRGBA,
  kSlotColorSat,
  kSlotPanel,
  kSlotPanelFade,
  kSlotDisc,
  kSlotRoundRect,
  kSlotLight,
  kSlotEffects,
  kSlotButtonGLSL,
  kSlotLayerGLSL,
  kSlotLED,
  kSlotRoundGradient,
  kSlotOES,
  kSlotBlurKawase,
  kSlotBlit,
  kShaderSlotCount
};

// Makes every object whose class exists, in slot order; a failed allocation leaves its
// slot null and creation goes on.
void CreateShaderSet();
// Deletes every object in slot order and nulls the slots (a second call deletes nothing).
void DeleteShaderSet();
// Nulls the slots without deleting.
void ClearShaderSet();

CGLProgram* GetShaderObject(ShaderSlot slot);
// Puts an object in a slot without deleting the one there (tests stand their own in).
void SetShaderObject(ShaderSlot slot, CGLProgram* object);

CShaderAddMode* ShaderAddMode();
CShaderTexture* ShaderTexture();
CShaderTextureColors* ShaderTextureColors();
CShaderTextureColorSwap* ShaderTextureColorSwap();
CShaderText* ShaderText();
CShaderTextAlphaMap* ShaderTextAlphaMap();
CShaderColor* ShaderColor();
CShaderFill* ShaderFill();
CShaderRGBA* ShaderRGBA();
CShaderColorSat* ShaderColorSat();
CShaderPanel* ShaderPanel();
CShaderPanelFade* ShaderPanelFade();
CShaderDisc* ShaderDisc();
CShaderRoundRect* ShaderRoundRect();
CShaderLight* ShaderLight();
CShaderLED* ShaderLED();
CShaderRoundGradient* ShaderRoundGradient();
CShaderYUV422* ShaderYUV422();
CShaderOES* ShaderOES();
CShaderBlurKawase* ShaderBlurKawase();
CShaderBlit* ShaderBlit();

// 0..255, zero at start. Set by the live picture surface and around panel draws.
int GetGlobalAlpha();
void SetGlobalAlpha(int alpha);
