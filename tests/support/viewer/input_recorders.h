#pragma once
// What the input tests record: calls in order (name and up to three numbers) and a key
// handler of the focused field that records what reaches it.
#include <ostream>
#include <string>
#include <vector>

#include "key_event_handler.h"

namespace viewertest {

struct Call {
  std::string what;
  int a = 0, b = 0, c = 0;
  bool operator==(const Call& o) const { return what == o.what && a == o.a && b == o.b && c == o.c; }
};
inline std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.what << "(" << c.a << "," << c.b << "," << c.c << ")";
}

class RecordingKeys : public CKeyEventHandler {
 public:
  void SetFocus() override {}
  void KillFocus() override {}
  void OnKeyDown(int key, int modifiers) override { calls.push_back({"key", key, modifiers}); }
  void OnChar(int character, int modifiers) override { calls.push_back({"char", character, modifiers}); }
  void OnClipboardCommand(int command) override { calls.push_back({"clip", command}); }
  std::vector<Call> calls;
};

}  // namespace viewertest
