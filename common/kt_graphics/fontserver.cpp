/*
 * Supplies the fallback behaviour of a server that has no fonts, plus the helpers that build paths
 * in one font folder and sum a font file's bytes. The width calls funnel into MeasureText:
 * MeasureString converts the string to UTF-16 units and calls it, while MeasurePrefixes and
 * MeasureWidthBelow go through MeasureString. These calls are virtual, so a server that overrides
 * just MeasureText changes the results of the others too. The path helpers share gFontFolder, so
 * SetFontFolder has to run before a path is built.
 */
#include "fontserver.h"

#include <cstring>
#include <memory>
#include <string>

#include "file_io.h"
#include "ktfile.h"
#include "ktfile_path.h"
#include "ktreport.h"
#include "ktstring_units.h"
#include "program_variant.h"

CFontServer* CurrentFontServer = nullptr;

namespace {

constexpr size_t kFontFolderSize = 512;
constexpr size_t kChecksumPieceBytes = 64 * 1024;
char gFontFolder[kFontFolderSize] = {};

}  // namespace

CFontServer* CFontServer::Create() { return new CFontServer(); }

// Deleting a server in the middle of a download ends that download first.
CFontServer::~CFontServer() { CancelDownload(); }

bool CFontServer::IsFont(const char*) { return false; }
bool CFontServer::LoadFont(const char*) { return false; }
// Index and pixel size are the same number here: 24 maps to 24 in both directions.
int32_t CFontServer::SizeToIndex(int32_t pixelSize) { return pixelSize; }
int32_t CFontServer::IndexToSize(int32_t index) { return index; }
int32_t CFontServer::NearestSize(int32_t pixelSize) { return pixelSize; }
int32_t CFontServer::LineHeight(int32_t height, int32_t) { return height; }

int32_t CFontServer::CountLines(int32_t, int32_t, int32_t, int32_t, const CKTString&) {
  return 1;
}

void CFontServer::MeasureText(TextExtent* out, int32_t, int32_t, const char16_t*, int32_t,
                              int32_t, int32_t, float) {
  // Old values in the caller's struct are cleared, so they cannot pass for a result.
  if (out != nullptr) *out = TextExtent{};
}

void CFontServer::MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                                const CKTString& text, int32_t reserved, int32_t flags,
                                float scale) {
  const std::u16string units = ToUnits(text);
  MeasureText(out, size, secondarySize, units.c_str(), static_cast<int32_t>(units.size()), reserved, flags,
              scale);
}

int32_t CFontServer::FitText(int32_t, const char16_t*, int32_t, int32_t, int32_t, bool) {
  return 0;
}

void CFontServer::MeasurePrefixes(int32_t size, int32_t secondarySize, const char16_t* text,
                                  int32_t count, int32_t flags, std::vector<int32_t>* widths) {
  // A negative count is taken as 0, so entry 0 exists whatever the count; a count of 3 gives four
  // entries. Entry 0 is not measured and stays 0, as do all entries when the text is null.
  widths->assign(size_t(count > 0 ? count : 0) + 1, 0);
  if (text == nullptr) return;
  std::u16string prefix;
  for (int32_t k = 1; k <= count; ++k) {
    prefix.push_back(text[k - 1]);
    TextExtent extent;
    // Each prefix is measured whole instead of adding up character widths, so the entries hold
    // even for a server whose widths do not add up.
    MeasureString(&extent, size, secondarySize, CKTString(prefix.c_str()), 0, flags, 1.0f);
    (*widths)[size_t(k)] = extent.width;
  }
}

int32_t CFontServer::MeasureWidthBelow(int32_t size, const CKTString& text, int32_t) {
  TextExtent extent;
  // The limit is not needed: the full width is a valid answer on either side of it.
  MeasureString(&extent, size, 0, text, 0, 0, 1.0f);
  return extent.width;
}

bool CFontServer::WidthsGrowWithSize(const CKTString&, int32_t, int32_t) { return false; }

int32_t CFontServer::LastDistinctIndex() { return INT32_MAX; }

void CFontServer::Unload() {}
bool CFontServer::LoadPack(bool) { return false; }
CGLDIB* CFontServer::RenderText(const CKTString&, TextStyle*) { return nullptr; }

bool CFontServer::DrawTextToDIB(const CKTString&, TextStyle*, int32_t, int32_t, CKTDibDC*,
                                uint32_t) {
  return false;
}

bool CFontServer::IsFontFile(const char*) { return false; }

int SetFontFolder(const char* path) {
  if (path == nullptr) path = "";
  // The cap leaves room for the terminator: a 600-character path is cut to 511, and 511 is
  // returned.
  const size_t length = strnlen(path, kFontFolderSize - 1);
  std::memcpy(gFontFolder, path, length);
  gFontFolder[length] = '\0';
  return int(length);
}

const char* GetFontFolder() { return gFontFolder; }

CKTString MakeFontFolderPath(const char* name) {
  CKTString path(CKTString::kNarrow);
  // Paths are joined with '/' on this platform.
  path.Format("%s/%s", gFontFolder, name != nullptr ? name : "");
  return path;
}

// The configurator keeps no font pack: an empty path finds no file, so loading, writing or
// deleting the pack fails there.
CKTString GetFontPackPath() {
  if (GetProgramVariant() == ProgramVariant::kConfigurator) return CKTString("");
  return MakeFontFolderPath("PANORIX.FONT");
}

uint32_t FontFileChecksum(const char* name) {
  if (!IsPlainFontFileName(name)) {
    LogError("ERROR: font file name refused, not a plain file name");
    return 0;
  }
  const CKTString path = MakeFontFolderPath(name);
  // Downloads never leave a link here; one planted by someone else is not followed.
  platform::FileStatus status;
  // When the status cannot be had, control falls through to the open below, which reports a file
  // that is not there.
  if (platform::GetPathStatus(PathToUtf8(path), false, &status) && status.isSymbolicLink) {
    LogError("ERROR: font file %s is a link, not read", name);
    return 0;
  }
  platform::FileHandle file =
      platform::OpenFile(PathToUtf8(path), platform::FileAccess::kReadExisting);
  if (file == platform::kInvalidFileHandle) {
    LogError("ERROR Cannot open %s for reading", name);
    return 0;
  }
  // Summed piece by piece: the file's size costs no memory.
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kChecksumPieceBytes]);
  uint32_t sum = 0;
  size_t got = 0;
  bool ok = true;
  // A read of 0 bytes with ok still true is the normal end; a failed read leaves ok false, and the
  // partial sum is then dropped.
  while ((ok = platform::ReadFile(file, piece.get(), kChecksumPieceBytes, &got)) && got > 0) {
    for (size_t i = 0; i < got; ++i) sum += piece[i];
  }
  // Closed before ok is tested, so the failure return does not leak the handle.
  platform::CloseFile(file);
  if (!ok) {
    LogError("ERROR Cannot read %s", name);
    return 0;
  }
  // An empty file also gives 0, the same value as a failure.
  return sum;
}
