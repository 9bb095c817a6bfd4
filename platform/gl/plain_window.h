#pragma once
// A top-level window without OpenGL that shows a 32-bit picture the program draws in
// software (the about box; later the trace windows). Its events come through
// PollWindowEvent with its id in WindowEvent::window.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PlainWindow {
 public:
  // A window of the given client size at x, y (negative: the system places it); null
  // (logged) when the video system or the window cannot be made.
  static std::unique_ptr<PlainWindow> Create(const std::string& title, int x, int y, int width,
                                             int height, bool hidden);
  ~PlainWindow();
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;

  uint32_t GetId() const { return id_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Copies `width` x `height` pixels (0xAABBGGRR words, rows `pitchWords` apart, top row
  // first) to the window's top-left corner and shows them; false when nothing was shown.
  bool Present(const uint32_t* pixels, int width, int height, int pitchWords);
  // The user may resize it (the trace windows); the client size is then read anew.
  void SetResizable(bool resizable);
  void GetClientSize(int* width, int* height) const;
  void SetPosition(int x, int y);
  // What the window shows now (0xAABBGGRR words, rows top first); false without a surface.
  bool ReadBack(std::vector<uint32_t>* pixels, int* width, int* height) const;

 private:
  PlainWindow() = default;
  void* window_ = nullptr;  // SDL_Window
  uint32_t id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace platform
