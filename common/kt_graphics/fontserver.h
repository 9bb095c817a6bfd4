#pragma once
// The interface of a font server and, at the same time, its null implementation: every
// operation has a harmless default. All text is measured and rendered through the one
// process-wide server in CurrentFontServer.
#include <cstdint>
#include <functional>
#include <vector>

#include "ktstring.h"

class CGLDIB;
class CKTDibDC;
class CKTFile;
class CKTMSG;

struct TextExtent {
  int32_t width = 0;
  int32_t height = 0;
  int32_t baseline = 0;
};

// What a text surface asks of a server for one text texture; unused fields stay zero.
struct TextStyle {
  int32_t size = 0;
  int32_t secondarySize = 0;
  int32_t flags = 0;
  int32_t fillColor = 0;
  int32_t layoutMode = 0;
  int32_t maxLines = 0;
  int32_t boxWidth = 0;
  int32_t boxHeight = 0;
  int32_t outlineWidth = 0;
  int32_t outlineColor = 0;
  int32_t outlineAlpha = 0;
  int32_t reuseTexture = 0;
  int32_t textureWidth = 0;
  int32_t textureHeight = 0;
  int32_t previousTextureFlags = 0;
  int32_t optionsB = 0;
  uint8_t* callerBuffer = nullptr;  // 8-bit coverage target (null = make a texture)
  int32_t outWidth = 0;
  int32_t outHeight = 0;
};

// Controller messages of the fonts. The TrueType request and its 8301 chunks carry the
// fixed message id FontDownloadId.
enum FontMessageCode : uint16_t {
  FontPackChunk = 20123,
  TitleAndFont = 20156,
  FontLoaded = 20238,
  FileDataChunk = 8301,
  FontRequest = 8398,
};
constexpr uint16_t FontDownloadId = 3456;

class CFontServer {
 public:
  enum { kTypeBase = 0, kTypeFreeType = 1 };

  CFontServer() = default;
  CFontServer(const CFontServer&) = delete;
  CFontServer& operator=(const CFontServer&) = delete;
  static CFontServer* Create();

  virtual ~CFontServer();
  virtual bool IsFont(const char* fileName);
  virtual bool LoadFont(const char* fullPath);
  virtual int32_t SizeToIndex(int32_t pixelSize);
  virtual int32_t IndexToSize(int32_t index);
  virtual int32_t NearestSize(int32_t pixelSize);
  virtual int32_t LineHeight(int32_t height, int32_t secondarySize);
  virtual int32_t CountLines(int32_t size, int32_t secondarySize, int32_t width,
                             int32_t maxLines, const CKTString& text);
  virtual void MeasureText(TextExtent* out, int32_t size, int32_t secondarySize,
                           const char16_t* text, int32_t count, int32_t reserved,
                           int32_t flags, float scale);
  virtual void MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                             const CKTString& text, int32_t reserved, int32_t flags,
                             float scale);
  virtual int32_t FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                          int32_t backOffLimit, bool stopAtLineBreak);
  // The width MeasureString (scale 1) gives for each prefix of `text`, the empty one first
  // (count + 1 entries). A server whose widths add up overrides it with one pass; this one
  // measures every prefix on its own, which costs the square of the length.
  virtual void MeasurePrefixes(int32_t size, int32_t secondarySize, const char16_t* text,
                               int32_t count, int32_t flags, std::vector<int32_t>* widths);
  // Text-fit groups measure with exact size 0, no flags and scale 1, as MeasureString:
  // its width when that is below `limit`; otherwise some width at or above it (a server
  // whose widths only grow along the text stops measuring there).
  virtual int32_t MeasureWidthBelow(int32_t size, const CKTString& text, int32_t limit);
  // True when those widths of `text` never shrink from one size index to the next from
  // `fromIndex` up to `toIndex`; false when the server cannot tell.
  virtual bool WidthsGrowWithSize(const CKTString& text, int32_t fromIndex, int32_t toIndex);
  // The index past which every index measures as this one does; INT32_MAX when unknown.
  virtual int32_t LastDistinctIndex();
  virtual void Unload();
  virtual bool LoadPack(bool checkOnly);
  virtual CGLDIB* RenderText(const CKTString& text, TextStyle* style);
  virtual bool DrawTextToDIB(const CKTString& text, TextStyle* style, int32_t x, int32_t y,
                             CKTDibDC* target, uint32_t color);
  virtual bool IsFontFile(const char* fileName);

  int32_t GetType() const { return type_; }

  // Hands the FontRequest of a download to the controller; the raster library has no
  // session, so the main window's fonts pass their own.
  using RequestSender = std::function<bool(CKTMSG* request)>;

  // TrueType download, shared by all servers.
  bool BeginDownload(const char* name, const RequestSender& send);
  // True once the last chunk arrived. A total above 64 MiB or a chunk past the total
  // fails the download: the partial file is removed (as on CancelDownload).
  bool OnDownloadData(CKTMSG* message);
  bool IsDownloading() const { return downloadFile_ != nullptr; }
  void CancelDownload();
  CKTString GetFontFileName() const { return fontPath_; }

 protected:
  void FailDownload(const char* why);

  CKTFile* downloadFile_ = nullptr;
  CKTString fontPath_;
  uint64_t bytesReceived_ = 0;
  int32_t type_ = kTypeBase;
};

// The current server. Replaced only while the main window lock is held; the render path
// reads it under the same lock. Null is treated as the null server by the text helpers.
extern CFontServer* CurrentFontServer;

// The font folder: a path of at most 511 characters, set once at start-up.
int SetFontFolder(const char* path);
const char* GetFontFolder();
// folder/name and folder/"PANORIX.FONT".
CKTString MakeFontFolderPath(const char* name);
CKTString GetFontPackPath();
// Byte sum of folder/name, wrapping in 32 bits; 0 when it cannot be read or the name is
// not a plain file name.
uint32_t FontFileChecksum(const char* name);

// The TrueType name comes from the controller and is joined to the font folder: only a
// plain file name may stay inside it (no '/', '\\', ':' or NUL, not "." or "..").
bool IsPlainFontFileName(const char* name);
bool IsPlainFontFileName(const CKTString& name);
