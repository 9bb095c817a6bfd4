// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body
// length; the length is cut to what the input holds) through the main window's intake:
// the code is mapped onto the session, cursor and queue codes so that every input
// exercises them, the sink id's low bit marks a frame as relayed, and 20151 may switch
// the queue on (the message worker then dispatches).
// Invariants after each frame: the queue holds at most 32 copies, and a pending
// voice-trigger configuration holds at most 4 models of at most 4 resources.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "fuzz_message.h"
#include "fuzz_quiet.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "ui_thread.h"
#include "voice_config.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Load;

const uint16_t kCodes[] = {20001, 20151, 20155, 20190, 20229, 20300, 5500,  20145,
                           20146, 20147, 21142, 20120, 20125, 21222, 21223, 20165};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool setUp = [] {
    fuzzsupport::SilenceLogAndReports();
    SetUIThread();
    return true;
  }();
  (void)setUp;
  CGraphicStore store;
  {
    CMainWndCore main(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
    main.AddChild(new CSurf(&main, 7, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), 0));
    const auto mapCode = [](uint16_t raw) { return kCodes[raw % (sizeof kCodes / sizeof kCodes[0])]; };
    fuzzsupport::ForEachFrame(data, size, 64, mapCode, [&main](CKTMSG& msg, uint16_t sink) {
      msg.SetId(static_cast<uint16_t>(sink >> 1));
      msg.SetRelayed((sink & 1) != 0);
      main.OnControllerMessage(&msg);
      Check(main.GetIntake().GetQueuedCount() <= CMessageIntake::kMaxQueued);
      std::unique_ptr<CVoiceProcessorConfig> config(main.TakePendingVoiceConfig());
      if (config != nullptr) {
        Check(config->GetModelCount() <= CVoiceProcessorConfig::kMaxModels);
        for (int m = 0; m < config->GetModelCount(); ++m) {
          Check(config->GetModel(m)->GetResourceCount() <= CVoiceProcessorModelConfig::kMaxResources);
        }
      }
    });
  }
  store.FlushDeferredDeletes();
  return 0;
}
