#pragma once
// CVideoDecoder: the interface behind which every picture decoder sits, with the base
// state and base answers every implementation starts from. The graphic store's decoder
// queue deletes decoders through the virtual destructor on the UI thread.
#include <cstddef>
#include <cstdint>

class CRGBBuf;
class CRenderObject;

// Description of a decoded 4:2:0 picture; the caller zeroes it before every Decode.
struct CVideoFrameInfo {
  int cropLeft = 0;
  int cropRight = 0;
  int cropTop = 0;
  int cropBottom = 0;
  uint8_t* planes[3] = {};
  intptr_t unused1[3] = {};
  int strides[3] = {};
  int width = 0;
  int height = 0;
  intptr_t unused2[6] = {};
};

class CVideoDecoderSink {
 public:
  virtual ~CVideoDecoderSink() = default;
  virtual void OnVideoFrame(CVideoFrameInfo* frame) = 0;
};

// A video surface as its decoder reaches the surface's render object.
class CRenderObjectOwner {
 public:
  virtual ~CRenderObjectOwner() = default;
  virtual CRenderObject* GetRenderObject() = 0;
  virtual void ReleaseRenderObject(CRenderObject* object) = 0;
  virtual void SetRenderObject(CRenderObject* object) = 0;
  virtual void CreateRenderObject() = 0;
  virtual int GetRenderKind() = 0;
};

class CVideoDecoder {
 public:
  // Results of Decode.
  enum DecodeResult {
    kNoPicture = 0,
    kBusy = 1,
    kPicture = 2,
    kPlacedInRenderObject = 3,
    kCannotGoOn = 5,
    kKeyFrameFed = 6,
    kFailed = 7,
    kFailedHard = 8,
  };

  CVideoDecoder() = default;
  virtual ~CVideoDecoder() = default;
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  virtual const char* GetName() = 0;
  virtual void ReleaseRenderObjects(CRenderObjectOwner* owner) { (void)owner; }
  virtual int QueryFirst() { return 0; }
  virtual int IsAccelerated() { return 0; }
  virtual void SetMode(int mode) { m_mode = mode; }
  virtual void Reset() {}
  virtual CRGBBuf* DecodeToRGB(const uint8_t* bytes, size_t length, int ignored,
                               int targetWidth, int targetHeight) {
    (void)bytes, (void)length, (void)ignored, (void)targetWidth, (void)targetHeight;
    return nullptr;
  }
  virtual int Decode(const uint8_t* bytes, size_t length, uint32_t timestamp,
                     CVideoFrameInfo* frame, int split, CRenderObjectOwner* owner,
                     int reserved) {
    (void)bytes, (void)length, (void)timestamp, (void)frame, (void)split, (void)owner,
        (void)reserved;
    return kNoPicture;
  }
  virtual void Flush() {}
  virtual int QuerySecond() { return 0; }
  virtual int IsAsync() { return 0; }
  virtual void ReleaseGL() {}
  virtual void OnContextLost() {}
  virtual int IsReady() { return m_ready; }

  void SetSink(CVideoDecoderSink* sink) { m_sink = sink; }
  CVideoDecoderSink* GetSink() const { return m_sink; }
  int GetMode() const { return m_mode; }

 protected:
  int m_ready = 1;
  CVideoDecoderSink* m_sink = nullptr;
  int m_mode = 0;
  int m_reserved = 0;
};
