#pragma once
// CVoiceProcessorConfig: the wake-word configuration the controller sends with 20229:
// the voice channel's address and up to four models, each naming up to four resource
// files of the cache with the MD5 the controller holds for them. The shell reads it on
// the dispatching thread, the pump thread downloads what the cache lacks and hands it to
// the media server.
#include <cstdint>
#include <memory>
#include <vector>

#include "ktstring.h"

class CKTMSG;

struct CVoiceProcessorResource {
  int32_t value = 0;  // kept, not used
  CKTString fileName;
  uint8_t md5[16] = {};
};

class CVoiceProcessorModelConfig {
 public:
  static constexpr int kMaxResources = 4;

  int32_t GetType() const { return m_type; }
  int32_t GetModelId() const { return m_modelId; }
  int GetResourceCount() const { return static_cast<int>(m_resources.size()); }
  // Null outside 0 .. count-1.
  const CVoiceProcessorResource* GetResource(int index) const;

  // Model types.
  enum : int32_t { kWakeWord = 0, kEnabledNoSession = 1, kCommandedOnly = 2 };

 private:
  friend class CVoiceProcessorConfig;
  int32_t m_type = 0;
  int32_t m_modelId = 0;
  std::vector<CVoiceProcessorResource> m_resources;
};

class CVoiceProcessorConfig {
 public:
  static constexpr int kMaxModels = 4;

  // Reads the body of 20229 from the read position. A body that ends inside a field
  // answers false with one log line; the configuration is then not to be used.
  bool Read(CKTMSG* message);

  int GetModelCount() const { return static_cast<int>(m_models.size()); }
  // Null outside 0 .. count-1. Models are shared with the detector's models that use them.
  std::shared_ptr<CVoiceProcessorModelConfig> GetModel(int index) const;

  int32_t m_unused[2] = {100, 100};
  uint32_t m_address = 0;  // IPv4, first octet in the lowest byte
  uint16_t m_port = 0;

 private:
  std::vector<std::shared_ptr<CVoiceProcessorModelConfig>> m_models;
};
