// Scanned system QR codes and app-link texts, as a scanner or a link handler hands them
// over: no input may crash the decoders, a decoded QR field always ends inside its
// 256-byte buffer, and a failed decode leaves nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_link_page.h"
#include "qr_scan_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QRPayloadFields fields;
  const bool valid = DecodeQRPayload(text.data(), text.size(), &fields);
  for (const char* field : {fields.systemId, fields.name, fields.password}) {
    if (std::memchr(field, '\0', QRPayloadFields::kFieldSize) == nullptr) std::abort();
    if (!valid && field[0] != '\0') std::abort();
  }
  if (valid && text.compare(0, 2, "00") == 0) std::abort();

  AppLinkItems items;
  DecodeAppLink(text.c_str(), &items);
  if (items.mode < AppLinkItems::kNone || items.mode > AppLinkItems::kOnboard) std::abort();
  if (items.systemId.size() >= 1024 || items.password.size() >= 1024) std::abort();
  // The items alone, as the link's decoded bytes.
  AppLinkItems direct;
  const char* next = text.c_str();
  while (next != nullptr) next = ParseAppLinkItem(next, &direct);
  (void)AppLinkShownText(CKTString(text.c_str()));
  return 0;
}
