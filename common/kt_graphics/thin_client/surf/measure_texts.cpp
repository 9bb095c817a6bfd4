/*
 * Reads a list of strings from a controller message, measures them one by one and sends the widths
 * back in the same order. The first two header values are not interpreted, only copied into the
 * answer. A malformed or oversized request ends in a log line and no answer, so partial results
 * are not sent.
 */
#include "measure_texts.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "controller_message_table.h"
#include "fontserver.h"
#include "fontserver_factory.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"

namespace {

constexpr uint16_t kCodeMeasureTexts = 20131;
// The smallest string field: its length word.
constexpr int64_t kMinStringBytes = 4;
// Three 32-bit values go ahead of the widths: a, b and the count.
constexpr int64_t kAnswerHeader = 12;

int64_t BytesLeft(const CKTMSG* msg) {
  return static_cast<int64_t>(msg->GetLength()) - msg->GetCursor();
}

}  // namespace

void HandleMeasureTexts(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t a = 0;
  int32_t b = 0;
  int32_t textSize = 0;
  int32_t count = 0;
  if (!msg->ReadI32(a) || !msg->ReadI32(b) || !msg->ReadI32(textSize) || !msg->ReadI32(count)) {
    LogError("%s ends inside its header; not answered", row.name);
    return;
  }
  // The count comes from the message, so it is checked before it sizes the reserve below: with 40
  // bytes left, 10 strings pass and 11 (44 bytes) are refused. The 64-bit product cannot overflow.
  if (count < 0 || static_cast<int64_t>(count) * kMinStringBytes > BytesLeft(msg)) {
    LogError("%s: %d strings cannot fit in the %lld bytes left; not answered", row.name, count,
             static_cast<long long>(BytesLeft(msg)));
    return;
  }
  // The answer must fit in one message: a longer list is refused before anything is measured
  // (the UI thread waits for the tree lock meanwhile).
  if (kAnswerHeader + 4 * static_cast<int64_t>(count) > CKTMSG::kMaxBodyLength) {
    LogError("%s: %d widths cannot fit in one answer; not answered", row.name, count);
    return;
  }
  std::vector<int32_t> widths;
  widths.reserve(static_cast<size_t>(count));
  // Made by the first string that needs it, then kept for the rest of the list.
  std::unique_ptr<CFontServer> standIn;
  for (int32_t i = 0; i < count; ++i) {
    CKTString text;
    if (!msg->ReadString(text)) {
      LogError("%s: string %d of %d is cut short; not answered", row.name, i, count);
      return;
    }
    TextExtent extent;
    if (CurrentFontServer != nullptr) {
      CurrentFontServer->MeasureString(&extent, textSize, 0, text, 1, 0, 1.0f);
    }
    if (extent.width == 0 && text.GetLength() > 0) {
      // A server without the string's glyphs answers 0: the system fonts measure it.
      if (standIn == nullptr) standIn.reset(MakeWindowsFontServer());
      if (standIn != nullptr) standIn->MeasureString(&extent, textSize, 0, text, 1, 0, 1.0f);
    }
    widths.push_back(extent.width);
  }
  standIn.reset();
  // The size matches what is written below: three strings give 12 + 4 * 3 = 24 bytes.
  CKTMSG answer(0, kCodeMeasureTexts, static_cast<int>(kAnswerHeader + 4 * count), 0);
  answer.WriteI32(a);
  answer.WriteI32(b);
  answer.WriteI32(count);
  for (int32_t width : widths) answer.WriteI32(width);
  if (CKTServer* server = GetGlobalServer()) server->Send(&answer);
}
