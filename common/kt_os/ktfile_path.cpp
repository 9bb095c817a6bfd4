/*
 * Converts a path of either character width to UTF-8 for the file calls; a length of zero or less
 * gives an empty string.
 */
#include "ktfile_path.h"

#include "ktstring.h"
#include "path_text.h"

std::string PathToUtf8(const CKTString& path) {
  int length = path.GetLength();
  if (length <= 0) return std::string();
  if (path.IsWide()) {
    return platform::Utf16ToUtf8(static_cast<const char16_t*>(path.GetData()),
                                 static_cast<size_t>(length));
  }
  return platform::Latin1ToUtf8(static_cast<const char*>(path.GetData()),
                                static_cast<size_t>(length));
}
