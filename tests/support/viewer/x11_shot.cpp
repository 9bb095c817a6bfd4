#include "x11_shot.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace viewertest {

namespace {

// A window that vanishes or is unmapped between the calls gives BadMatch or BadWindow:
// the read fails and the caller looks again, as with a failed `import`.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

Display* Connection() {
  static Display* display = [] {
    XSetErrorHandler(IgnoreError);
    return XOpenDisplay(nullptr);
  }();
  return display;
}

int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The window's WM_NAME, the name `xdotool search --name` matches.
std::string TitleOf(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

bool OfProcess(Display* display, Window window, pid_t pid) {
  static const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return false;
  }
  // Format-32 items come as longs.
  const bool same = type == XA_CARDINAL && format == 32 && count == 1 &&
                    static_cast<pid_t>(*reinterpret_cast<const long*>(data)) == pid;
  XFree(data);
  return same;
}

bool Matches(Display* display, Window window, pid_t pid, const char* title) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
         (pid == 0 || OfProcess(display, window, pid)) && (title == nullptr || TitleOf(display, window) == title);
}

// xdotool's order: a level's children first, then each child's subtree.
Window Search(Display* display, Window parent, pid_t pid, const char* title) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (Matches(display, children[i], pid, title)) found = children[i];
  }
  for (unsigned int i = 0; i < count && found == 0; ++i) found = Search(display, children[i], pid, title);
  if (children != nullptr) XFree(children);
  return found;
}

// One shared-memory image, kept from look to look while the window's size and depth stay:
// the server writes the window into it in place. XGetImage sent the megabytes of every
// look through the socket into a fresh buffer (most of the test process's time in the
// waits of the larger windows). Null when the server has no MIT-SHM or the segment
// cannot be made; the caller reads through XGetImage then.
struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  int width = 0, height = 0, depth = 0;
  Visual* visual = nullptr;

  void Release(Display* display) {
    if (image == nullptr) return;
    XShmDetach(display, &segment);
    XSync(display, False);
    XDestroyImage(image);  // the structure only: XShmCreateImage's images leave data alone
    shmdt(segment.shmaddr);
    image = nullptr;
  }

  XImage* For(Display* display, const XWindowAttributes& attributes) {
    static const bool available = XShmQueryExtension(display) != 0;
    if (!available) return nullptr;
    if (image != nullptr && width == attributes.width && height == attributes.height &&
        depth == attributes.depth && visual == attributes.visual) {
      return image;
    }
    Release(display);
    XImage* made = XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, nullptr, &segment,
                                   attributes.width, attributes.height);
    if (made == nullptr) return nullptr;
    segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(made->bytes_per_line) * made->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      XDestroyImage(made);
      return nullptr;
    }
    segment.shmaddr = made->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    const bool attached = segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment) != 0;
    XSync(display, False);
    // Gone with the last detach (the server's and ours): nothing is left behind by a test
    // that ends early.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
      XDestroyImage(made);
      return nullptr;
    }
    image = made;
    width = attributes.width;
    height = attributes.height;
    depth = attributes.depth;
    visual = attributes.visual;
    return image;
  }
};

// Pixels of pictures gone, for the next pictures of their size (a wait keeps two or three).
std::mutex keptLock;
std::vector<std::vector<uint8_t>>& Kept() {
  static auto* kept = new std::vector<std::vector<uint8_t>>();
  return *kept;
}

// `bytes` of pixels, taken from a picture gone when one had that size (its contents are
// written over).
std::vector<uint8_t> TakePixels(size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(keptLock);
    auto& kept = Kept();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->size() == bytes) {
        std::vector<uint8_t> pixels = std::move(*it);
        kept.erase(it);
        return pixels;
      }
    }
  }
  return std::vector<uint8_t>(bytes);
}

}  // namespace

WindowShot::~WindowShot() {
  if (rgb.empty()) return;
  std::lock_guard<std::mutex> hold(keptLock);
  auto& kept = Kept();
  if (kept.size() < 8) kept.push_back(std::move(rgb));
}

std::string FindWindowNow(pid_t pid, const char* title) {
  Display* display = Connection();
  if (display == nullptr) return std::string();
  const Window found = Search(display, DefaultRootWindow(display), pid, title);
  return found == 0 ? std::string() : std::to_string(found);
}

std::string WindowShot::PixelOf(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::string();
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

WindowShot CaptureWindow(const std::string& window) {
  WindowShot shot;
  Display* display = Connection();
  const unsigned long id = std::strtoul(window.c_str(), nullptr, 0);
  if (display == nullptr || id == 0) return shot;
  static std::mutex lock;
  static SharedImage shared;
  std::lock_guard<std::mutex> hold(lock);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.map_state != IsViewable) {
    return shot;
  }
  // The same pixels either way; a shared-memory read that fails (the window went or changed
  // its size meanwhile) is made again through XGetImage, whose failure is the caller's.
  XImage* image = shared.For(display, attributes);
  if (image != nullptr && XShmGetImage(display, id, image, 0, 0, AllPlanes) == 0) image = nullptr;
  XImage* own = nullptr;
  if (image == nullptr) {
    own = XGetImage(display, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    XSync(display, False);
    if (own == nullptr) return shot;
    image = own;
  }
  const int rs = Shift(image->red_mask), gs = Shift(image->green_mask), bs = Shift(image->blue_mask);
  const unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
  shot.width = image->width;
  shot.height = image->height;
  shot.rgb = TakePixels(static_cast<size_t>(shot.width) * shot.height * 3);
  uint8_t* out = shot.rgb.data();
  // Xvfb's depth 24: 32-bit pixels in this machine's byte order, 8-bit channels. Read as
  // words, the same bytes XGetPixel gives without a library call per pixel.
  const bool littleHost = [] {
    const uint16_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
  }();
  if (image->bits_per_pixel == 32 && (image->byte_order == LSBFirst) == littleHost && rm == 0xff && gm == 0xff &&
      bm == 0xff) {
    for (int y = 0; y < shot.height; ++y) {
      const char* row = image->data + static_cast<size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < shot.width; ++x) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
        *out++ = static_cast<uint8_t>(pixel >> rs);
        *out++ = static_cast<uint8_t>(pixel >> gs);
        *out++ = static_cast<uint8_t>(pixel >> bs);
      }
    }
  } else {
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        // Scaled to 8 bits as a PNG of the window holds them (the masks are 8 bits at depth 24).
        *out++ = static_cast<uint8_t>(((pixel >> rs) & rm) * 255 / (rm != 0 ? rm : 1));
        *out++ = static_cast<uint8_t>(((pixel >> gs) & gm) * 255 / (gm != 0 ? gm : 1));
        *out++ = static_cast<uint8_t>(((pixel >> bs) & bm) * 255 / (bm != 0 ? bm : 1));
      }
    }
  }
  if (own != nullptr) XDestroyImage(own);
  return shot;
}

std::string PixelNow(const std::string& window, int x, int y) {
  return CaptureWindow(window).PixelOf(x, y);
}

int DifferingPixels(const WindowShot& a, const WindowShot& b) {
  return DifferingPixels(a, b, 0, 0, a.width, a.height);
}

int DifferingPixels(const WindowShot& a, const WindowShot& b, int x0, int y0, int width, int height) {
  if (a.empty() || b.empty() || a.width != b.width || a.height != b.height) return -1;
  const int x1 = std::min(a.width, x0 + width), y1 = std::min(a.height, y0 + height);
  int count = 0;
  for (int y = std::max(0, y0); y < y1; ++y) {
    for (int x = std::max(0, x0); x < x1; ++x) {
      const size_t at = (static_cast<size_t>(y) * a.width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a.rgb[at + c] - b.rgb[at + c]) > 24) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

}  // namespace viewertest
