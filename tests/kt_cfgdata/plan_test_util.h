#pragma once
// Pieces of the plan-model tests: levels described once and built both in C++ and as the
// JSON the Python encoder (tools/peers/controller/plan_level_tool.py) takes, the two forms
// as bytes, and a delegate that records what the entities ask of the view.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plan_layout.h"
#include "tick_clock.h"

namespace plantest {

struct EntitySpec {
  int32_t kind = 0;
  int32_t refA = 0;
  int32_t refB = 0;
  uint32_t flags = 0;
  uint32_t colour1 = 0x00FFFFFF;
  uint32_t colour2 = 0x00FFFFFF;
  int32_t layerWord = 0;
  int32_t objectType = 0;
  int32_t alphaA = 255;
  int32_t alphaB = 255;
  uint8_t highlight1 = 0;
  uint8_t highlight2 = 0;
  uint8_t stored[2] = {255, 255};
  std::vector<int32_t> values;
  int32_t id = 0x7fff;
  std::string name;
  std::vector<std::vector<float>> points;  // 3 floats (polygons) or 2 (regions)
  std::string hash;                        // polygon images
  std::string bodyJson;                    // the other kinds: their body's JSON members
};

struct LevelSpec {
  std::vector<EntitySpec> entities;
  int32_t layoutId = 0x7fff;
  int32_t levelId = -1;
  float referenceLine[4] = {-5.0f, 0.0f, 5.0f, 0.0f};
};

std::string ToJson(const LevelSpec& level);
// Creates the entities in `layout` (unbound) and sets its ids and reference line.
void Build(const LevelSpec& spec, CPlanLayout* layout);

std::vector<uint8_t> MessageBytes(CPlanLayout& layout, int version, int mode);
std::vector<uint8_t> FileBytes(CPlanLayout& layout, int version, int mode);
bool ReadMessageBytes(CPlanLayout& layout, const std::vector<uint8_t>& body, int version, int mode);
bool ReadFileBytes(CPlanLayout& layout, const std::vector<uint8_t>& bytes, int version, int mode);

// Little-endian builders for hand-made bodies.
void PutI32(std::vector<uint8_t>* out, int32_t value);
void PutF32(std::vector<uint8_t>* out, float value);
void PutString(std::vector<uint8_t>* out, const std::string& text);

// Runs the tool with a JSON list of cases; answers its output lines.
std::vector<std::string> RunLevelTool(const std::string& command, const std::string& casesJson);

class RecordingDelegate : public CPlanLayoutUIDelegate {
 public:
  struct Call {
    std::string what;
    int32_t serial;
    int a, b, c, d;
  };
  void AnimateDeviceState(CPlanLayout*, PlanLayoutDeviceBinding* binding, int code, int target,
                          int durationMs) override;
  void SendDeviceCommand(CPlanLayout*, PlanLayoutDeviceBinding* binding, int command, int x,
                         int y) override;
  int GetViewParam(int id) override;
  void AnimateEntityValue(int32_t layoutId, int32_t entityId, int property, int from,
                          int to) override;

  std::map<int, int> params;
  std::vector<Call> calls;
};

// A tick source that stands still unless a test moves `now` (Sleep moves it too).
class FixedClock : public platform::TickSource {
 public:
  explicit FixedClock(uint32_t start = 0) : now(start) {}
  uint32_t TickCount() override { return now; }
  int64_t PerfCounter() override { return int64_t{now} * 10000; }
  int64_t PerfFrequency() override { return 10000000; }
  void Sleep(uint32_t milliseconds) override { now += milliseconds; }
  uint32_t now;
};

// The draw tests' projection: plan units are pixels of a width x height frame, y up, and z
// scaled by `zScale` to stay inside the clip range.
void PixelPlanMatrix(float* m, int width, int height, float zScale);

}  // namespace plantest
