#pragma once
// The main window's cache of fixed-pitch glyph atlases (the code editor's font), keyed by
// pixel height. Each user holds one reference; the slot is freed and the texture deleted
// when the last user gives its atlas back, so the 8 slots are not used up by heights no
// editor shows any more. UI thread only (the atlas textures live in the window's context).

class CTextAtlas;

class CTextAtlasCache {
 public:
  static constexpr int kSlots = 8;

  CTextAtlasCache() = default;
  ~CTextAtlasCache();
  CTextAtlasCache(const CTextAtlasCache&) = delete;
  CTextAtlasCache& operator=(const CTextAtlasCache&) = delete;

  // The cached atlas of that height with its reference count raised, else a new one in the
  // first free slot; null when building fails (no font, no GL) or all slots are used.
  CTextAtlas* Get(int pixelHeight);
  // Gives one reference back; the last one frees the slot. An atlas this cache does not
  // hold is ignored.
  void Release(CTextAtlas* atlas);
  // Deletes every atlas still held (the window's GL goes away).
  void Clear();
  int Count() const;

 private:
  CTextAtlas* m_slots[kSlots] = {};
};
