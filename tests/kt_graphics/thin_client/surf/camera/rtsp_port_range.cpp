// The transport tests of the RTSP client bind the first local ports of the counter (4232
// on) and expect them free. Every process counts from there, so this binary's camera views
// count from further up: run side by side, the two never want one port at once.
#include "rtsp_session.h"

namespace {

const bool kPortsMoved = [] {
  RTSP_SetPortCounter(4000);
  return true;
}();

}  // namespace
