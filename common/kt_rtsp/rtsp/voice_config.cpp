/*
 * Parses the wake-word configuration out of one controller message into shared model objects and
 * hands them out by index. Read takes the fields strictly in wire order, so a failed read ends the
 * parse. The lookups then serve only what Read stored, answering null for an index outside that
 * range.
 */
#include "voice_config.h"

#include "ktmsg.h"
#include "ktreport.h"

namespace {

// i32 value, string name (at least its length word), 16 digest bytes.
constexpr int kSmallestResourceBytes = 4 + 4 + 16;

}  // namespace

const CVoiceProcessorResource* CVoiceProcessorModelConfig::GetResource(int index) const {
  if (index < 0 || index >= GetResourceCount()) return nullptr;
  return &m_resources[static_cast<size_t>(index)];
}

std::shared_ptr<CVoiceProcessorModelConfig> CVoiceProcessorConfig::GetModel(int index) const {
  if (index < 0 || index >= GetModelCount()) return nullptr;
  return m_models[static_cast<size_t>(index)];
}

// Old models go first, so even a null message leaves none behind. On a later failure, the header
// fields and models read before the break stay in the object; the false answer is the only sign of
// it.
bool CVoiceProcessorConfig::Read(CKTMSG* message) {
  m_models.clear();
  if (message == nullptr) return false;
  int32_t skipped = 0;
  int32_t modelCount = 0;
  if (!message->ReadI32(m_unused[0]) || !message->ReadI32(m_unused[1]) ||
      !message->ReadI32(skipped) || !message->Read32(&m_address) ||
      !message->Read16(&m_port) || !message->ReadI32(modelCount)) {
    LogError("voice-trigger configuration ends inside its header");
    return false;
  }
  // Models after the fourth are not read; what follows them is never looked at.
  const int models = modelCount < 0 ? 0 : (modelCount > kMaxModels ? kMaxModels : modelCount);
  for (int m = 0; m < models; ++m) {
    auto model = std::make_shared<CVoiceProcessorModelConfig>();
    int32_t resourceCount = 0;
    if (!message->ReadI32(model->m_type) || !message->ReadI32(model->m_modelId) ||
        !message->ReadI32(resourceCount)) {
      LogError("voice-trigger configuration ends inside model %d", m);
      return false;
    }
    if (resourceCount < 0) resourceCount = 0;
    const int64_t left = int64_t{message->GetLength()} - message->GetCursor();
    // Bounds the loop by the bytes really present, in 64 bits so that the product cannot overflow.
    // With 100 bytes left, 4 resources (96 bytes) pass and 5 (120 bytes) are refused before the
    // loop starts.
    if (int64_t{resourceCount} * kSmallestResourceBytes > left) {
      LogError("voice-trigger model %d claims %d resources beyond its body", m, resourceCount);
      return false;
    }
    // Resources past the fourth are read and dropped so that the next model is read
    // from where it stands.
    for (int r = 0; r < resourceCount; ++r) {
      CVoiceProcessorResource resource;
      if (!message->ReadI32(resource.value) || !message->ReadString(resource.fileName) ||
          !message->ReadBytesPadded(resource.md5, 16)) {
        LogError("voice-trigger configuration ends inside resource %d of model %d", r, m);
        return false;
      }
      if (r < CVoiceProcessorModelConfig::kMaxResources) {
        model->m_resources.push_back(resource);
      }
    }
    m_models.push_back(std::move(model));
  }
  return true;
}
