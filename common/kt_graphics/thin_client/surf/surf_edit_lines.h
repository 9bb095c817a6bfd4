#pragma once
// The pieces of the edit field's other layouts: one wrapped line of a multi-line field,
// drawn from a texture of its own that is rendered again only when its characters change,
// and the glyph strip of the hexadecimal grids ("0123456789ABCDEF" in one texture).
#include <cstdint>
#include <string>

#include "matrix.h"
#include "shader_texture.h"

class CGLDIB;
struct CRenderPass;

// 0..15 for '0'-'9', 'A'-'F', 'a'-'f'; 255 for anything else.
int HexDigitValue(int character);

class CEditTextLine {
 public:
  CEditTextLine() = default;
  virtual ~CEditTextLine();
  CEditTextLine(const CEditTextLine&) = delete;
  CEditTextLine& operator=(const CEditTextLine&) = delete;

  // Keeps the texture when the characters and the size are those it shows.
  void Set(const char16_t* characters, int count, int size);
  // Renders the characters again when they changed; null when nothing could be rendered.
  CGLDIB* GetTexture();
  int XAt(int n) const { return XAtSize(n, m_size); }
  int XAtSize(int n, int size) const;
  int IndexAtX(int x) const;
  bool EndsWithNewlineAt(int index) const;
  // A lost GL context: forget the texture's name; the next draw renders again.
  void ForgetTexture();

  const std::u16string& GetCharacters() const { return m_characters; }
  int GetCount() const { return static_cast<int>(m_characters.size()); }
  const CTexSubRect& GetGlyphRect() const { return m_glyph; }
  bool IsChanged() const { return m_changed; }
  int GetSize() const { return m_size; }

 private:
  std::u16string m_characters;
  CGLDIB* m_pTexture = nullptr;
  CTexSubRect m_glyph;
  bool m_changed = false;
  int m_size = 0;
};

class CHexGlyphAtlas {
 public:
  explicit CHexGlyphAtlas(int size);
  ~CHexGlyphAtlas();
  CHexGlyphAtlas(const CHexGlyphAtlas&) = delete;
  CHexGlyphAtlas& operator=(const CHexGlyphAtlas&) = delete;

  // One cell's glyph; nothing for a character that is not a hexadecimal digit.
  void DrawGlyph(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
                 int character);
  int GlyphWidth(int character) const;
  int GetWidest() const { return m_widest; }
  int GetOffset(int digit) const { return m_offsets[digit & 15]; }
  const CGLDIB* GetTexture() const { return m_pTexture; }
  void ForgetTexture();

 private:
  void Render();

  int m_size = 0;
  CGLDIB* m_pTexture = nullptr;
  int m_widest = 0;
  int m_offsets[16] = {};
  int m_widths[16] = {};
};
