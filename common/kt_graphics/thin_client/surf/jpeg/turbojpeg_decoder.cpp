/*
 * Decodes JPEG pictures to planar 4:2:0 or to RGB and reads a picture's size from its header. A
 * decoder without a sink decodes on the calling thread; one with a sink copies the bytes into its
 * pending buffer and queues itself in a shared pool, whose worker swaps that buffer with the
 * working one, decodes and calls the sink. The pool's lock guards the queue and each decoder's
 * queued, busy and pending state, while decoding itself runs outside it. A decoder must leave the
 * pool before its buffers go. RGB decoding never uses the pool.
 */
#include "turbojpeg_decoder.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "ktlock.h"
#include "ktrect.h"
#include "ktreport.h"
#include "ktsemaphore.h"
#include "ktthread.h"
#include "render_object.h"
#include "rgb_buf.h"
#include "yuv.h"

namespace {

// For values from 0 and a positive multiple: 1080 to a multiple of 16 is 1095 / 16 = 68, times 16
// = 1088.
int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

void LogDecodeError(int line) { LogError("ERROR in JPEG Decoder: turbojpeg.cpp DecodePacket %d", line); }

// Chroma subsampling of TurboJPEG's kinds as shifts against luma.
bool ChromaShifts(int subsamp, int* shiftX, int* shiftY) {
  // A shift of 1 halves and 2 quarters: 4:2:2 at 1920x1080 has chroma of 960x1080. For a kind not
  // listed the shifts stay unset, so the caller must check the result.
  switch (subsamp) {
    case TJSAMP_444: *shiftX = 0; *shiftY = 0; return true;
    case TJSAMP_422: *shiftX = 1; *shiftY = 0; return true;
    case TJSAMP_420: *shiftX = 1; *shiftY = 1; return true;
    case TJSAMP_440: *shiftX = 0; *shiftY = 1; return true;
    case TJSAMP_411: *shiftX = 2; *shiftY = 0; return true;
    case TJSAMP_GRAY: *shiftX = 0; *shiftY = 0; return true;
    default: return false;
  }
}

}  // namespace

// ---- pool ----------------------------------------------------------------------------------

class CJPEGThreadPool {
 public:
  static constexpr int kWorkers = 3;

  static CJPEGThreadPool* Get(bool create);
  // The decoder's pending picture is in place (under the lock); queue the decoder.
  void QueueJob(CTurboJPEGDecoder* decoder, const uint8_t* bytes, size_t length,
                CRenderObjectOwner* owner);
  // Takes the decoder out of the queue and waits while a worker decodes for it.
  void Leave(CTurboJPEGDecoder* decoder);
  int QueuedCount();

 private:
  // A thread starts with one pointer, so pool and slot index travel together. The slots are pool
  // members because the worker reads them after QueueJob has returned.
  struct WorkerSlot {
    CJPEGThreadPool* pool;
    int index;
  };
  CJPEGThreadPool();
  static uint32_t WorkerEntry(void* parameter);
  void WorkerLoop(int index);
  // Lock held: the pending picture becomes the working one.
  static void TakePending(CTurboJPEGDecoder* decoder);
  void RemoveLocked(CTurboJPEGDecoder* decoder);

  CKTThread m_workers[kWorkers];
  // True from the start of a slot's thread until the idle worker detaches itself; read and changed
  // under m_lock.
  bool m_workerActive[kWorkers] = {};
  WorkerSlot m_slots[kWorkers];
  CTurboJPEGDecoder* m_queue[kWorkers] = {};
  int m_count = 0;
  // Guards the queue, the worker flags and each decoder's m_queued, m_busy and pending fields. The
  // working buffer belongs to the worker while m_busy is set and is read without the lock.
  CKTCritical m_lock;
  // Both semaphores stay set until reset, so a waiter resets them under m_lock before it waits and
  // then checks m_count again; a wake-up alone proves nothing.
  CKTManualSemaphore m_space;
  CKTManualSemaphore m_work;
};

namespace {
CKTCritical g_poolCreation;
CJPEGThreadPool* g_pool = nullptr;
}  // namespace

CJPEGThreadPool::CJPEGThreadPool() {
  for (int i = 0; i < kWorkers; ++i) m_slots[i] = {this, i};
}

// With create false the result may be null, which lets decoders that never queue come and go
// without making a pool.
CJPEGThreadPool* CJPEGThreadPool::Get(bool create) {
  CKTLock lock(&g_poolCreation);
  // Made once and never deleted: workers may still be ending when the program does.
  if (g_pool == nullptr && create) g_pool = new CJPEGThreadPool();
  return g_pool;
}

int CJPEGThreadPool::QueuedCount() {
  CKTLock lock(&m_lock);
  return m_count;
}

// Closes the gap and keeps the order: removing B from A, B, C leaves A, C, null and a count of 2.
// A waiting QueueJob is woken only if an entry really went.
void CJPEGThreadPool::RemoveLocked(CTurboJPEGDecoder* decoder) {
  int kept = 0;
  for (int i = 0; i < m_count; ++i) {
    if (m_queue[i] != decoder) m_queue[kept++] = m_queue[i];
  }
  for (int i = kept; i < m_count; ++i) m_queue[i] = nullptr;
  if (kept != m_count) m_space.Set();
  m_count = kept;
  decoder->m_queued = false;
}

// The length must be at most kMaxJobBytes, which QueueDecode checks before the call, since the
// copy below relies on it. The bytes are copied, so the caller may free them on return. It can
// block for about a second or longer while the queue is full.
void CJPEGThreadPool::QueueJob(CTurboJPEGDecoder* decoder, const uint8_t* bytes, size_t length,
                               CRenderObjectOwner* owner) {
  m_lock.Enter();
  if (decoder->m_pending == nullptr) {
    // Both buffers are made at the first job and kept until the decoder is destroyed; later jobs
    // only swap them.
    decoder->m_pending = new (std::nothrow) uint8_t[CTurboJPEGDecoder::kMaxJobBytes];
    decoder->m_working = new (std::nothrow) uint8_t[CTurboJPEGDecoder::kMaxJobBytes];
    if (decoder->m_pending == nullptr || decoder->m_working == nullptr) {
      m_lock.Leave();
      LogError("JPEG pool: no memory for a job");
      return;
    }
  }
  // A worker never reads the pending buffer outside the lock, so the newest picture can
  // replace one that waits.
  std::memcpy(decoder->m_pending, bytes, length);
  decoder->m_pendingLength = length;
  decoder->m_pendingOwner = owner;
  // Queued already, or being decoded: its worker takes the newest picture next.
  if (decoder->m_queued || decoder->m_busy) {
    m_lock.Leave();
    return;
  }
  // The reset happens under the lock, so a slot freed after the unlock still ends the wait.
  // Another thread may take that slot first, hence the loop.
  while (m_count >= kWorkers) {
    m_space.Reset();
    m_lock.Leave();
    const bool freed = m_space.Wait(1000);
    m_lock.Enter();
    if (!freed && m_count >= kWorkers) {
      decoder->m_pendingLength = 0;  // no job is left behind for the destructor to wait on
      m_lock.Leave();
      LogError("JPEG pool: queue full, picture dropped");
      ReportAssertion(__FILE__, __LINE__, 1);
      return;
    }
  }
  m_queue[m_count++] = decoder;
  decoder->m_queued = true;
  m_work.Set();
  // Looks at as many slots as there are waiting jobs: one job checks slot 0, three check all. The
  // count never exceeds kWorkers, so the index stays in range.
  for (int j = 0; j < m_count; ++j) {
    if (!m_workerActive[j]) {
      m_workerActive[j] = true;
      m_workers[j].Start(WorkerEntry, &m_slots[j], 0, "JPEGDecoder");
    }
  }
  m_lock.Leave();
}

// Clearing the pending length stops a busy worker from starting another picture for this decoder.
// The lock is released between checks because the worker needs it to clear m_busy. The caller must
// hold no lock that the sink or the owner takes, or both threads would wait forever.
void CJPEGThreadPool::Leave(CTurboJPEGDecoder* decoder) {
  m_lock.Enter();
  RemoveLocked(decoder);
  decoder->m_pendingLength = 0;
  while (decoder->m_busy) {
    m_lock.Leave();
    CKTThread::SleepUnlessStopped(2);
    m_lock.Enter();
  }
  m_lock.Leave();
}

uint32_t CJPEGThreadPool::WorkerEntry(void* parameter) {
  WorkerSlot* slot = static_cast<WorkerSlot*>(parameter);
  slot->pool->WorkerLoop(slot->index);
  return 0;
}

// Swapping the pointers keeps the time under the lock short, with no second copy of the picture. A
// pending length of 0 means that nothing waits.
void CJPEGThreadPool::TakePending(CTurboJPEGDecoder* decoder) {
  std::swap(decoder->m_pending, decoder->m_working);
  decoder->m_workingLength = decoder->m_pendingLength;
  decoder->m_workingOwner = decoder->m_pendingOwner;
  decoder->m_pendingLength = 0;
}

void CJPEGThreadPool::WorkerLoop(int index) {
  for (;;) {
    m_lock.Enter();
    // Resetting under the lock means that a job queued after the unlock sets the semaphore again
    // and ends the wait. A worker that finds no job for 500 ms ends.
    if (m_count == 0) {
      m_work.Reset();
      m_lock.Leave();
      const bool woken = m_work.Wait(500);
      m_lock.Enter();
      // The decision to end is taken under the lock, so an enqueue either sees this worker
      // gone and starts it again, or has its job taken here.
      if (!woken && m_count == 0) {
        m_workerActive[index] = false;
        // Nobody joins an idle worker: it lets itself go (under the lock, so a restart
        // of this slot waits until the slot is free).
        m_workers[index].Detach();
        m_lock.Leave();
        return;
      }
      m_lock.Leave();
      continue;
    }
    // The oldest job goes first. Queued turns to busy within one hold of the lock, so QueueJob and
    // Leave never see the decoder as idle while its picture is being taken.
    CTurboJPEGDecoder* decoder = m_queue[0];
    for (int i = 1; i < m_count; ++i) m_queue[i - 1] = m_queue[i];
    m_queue[--m_count] = nullptr;
    decoder->m_queued = false;
    decoder->m_busy = true;
    TakePending(decoder);
    m_lock.Leave();
    m_space.Set();
    // Stays with the same decoder while newer pictures arrive. Since m_busy keeps it out of the
    // queue, no second worker can use its handle and buffers at the same time.
    for (;;) {
      if (decoder->m_workingLength != 0) {
        CVideoFrameInfo frame;
        const int result = decoder->DecodeYUV(decoder->m_working, decoder->m_workingLength, &frame,
                                              1, decoder->m_workingOwner, 2);
        decoder->m_workingLength = 0;
        CVideoDecoderSink* sink = decoder->GetSink();
        // Pictures that failed are not reported. The frame lives on this stack and its planes are
        // reused by later pictures, so the sink has to use it during the call.
        if (result == CVideoDecoder::kPlacedInRenderObject && sink != nullptr) {
          sink->OnVideoFrame(&frame);
        }
      }
      m_lock.Enter();
      if (decoder->m_pendingLength != 0) {
        TakePending(decoder);
        m_lock.Leave();
        continue;
      }
      // Cleared in the same hold of the lock that found nothing pending, so no picture is left
      // behind. From here on the worker must not touch the decoder, because Leave may return and
      // the destructor free it.
      decoder->m_busy = false;
      m_lock.Leave();
      break;
    }
    m_space.Set();
  }
}

// Counts decoders that wait, not those being decoded, and does not create the pool.
int JPEGPoolQueuedCount() {
  CJPEGThreadPool* pool = CJPEGThreadPool::Get(false);
  return pool != nullptr ? pool->QueuedCount() : 0;
}

// ---- CTurboJPEGDecoder ---------------------------------------------------------------------

CTurboJPEGDecoder::CTurboJPEGDecoder(int yuvMode) : m_yuvMode(yuvMode) {
  // A decoder at the address of one that went away must not inherit its queue entry.
  if (CJPEGThreadPool* pool = CJPEGThreadPool::Get(false)) pool->Leave(this);
}

// Leaving the pool comes first: a worker may still be using the buffers and the TurboJPEG handle
// freed below.
CTurboJPEGDecoder::~CTurboJPEGDecoder() {
  if (CJPEGThreadPool* pool = CJPEGThreadPool::Get(false)) pool->Leave(this);
  delete m_own;
  delete[] m_pending;
  delete[] m_working;
  delete[] m_scratch;
  if (m_turbo != nullptr) tjDestroy(static_cast<tjhandle>(m_turbo));
}

// With a sink the result is kNoPicture even when the picture was queued, and the caller's frame
// stays untouched; the picture arrives later through OnVideoFrame on a worker thread.
int CTurboJPEGDecoder::Decode(const uint8_t* bytes, size_t length, uint32_t /*timestamp*/,
                              CVideoFrameInfo* frame, int split, CRenderObjectOwner* owner,
                              int reserved) {
  if (GetSink() == nullptr) return DecodeYUV(bytes, length, frame, split, owner, reserved);
  QueueDecode(bytes, length, frame, split, owner, reserved);
  return kNoPicture;
}

void CTurboJPEGDecoder::QueueDecode(const uint8_t* bytes, size_t length, CVideoFrameInfo* /*frame*/,
                                    int /*split*/, CRenderObjectOwner* owner, int /*reserved*/) {
  if (bytes == nullptr || length == 0) return;
  if (length > kMaxJobBytes) {
    LogError("JPEG decoder: picture of %d bytes not queued", static_cast<int>(length));
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  CJPEGThreadPool::Get(true)->QueueJob(this, bytes, length, owner);
}

// Runs on the caller's thread without a sink and on a pool worker with one. The handle, the own
// planes and the scratch buffer are kept between pictures, so one decoder must not run this twice
// at once.
int CTurboJPEGDecoder::DecodeYUV(const uint8_t* bytes, size_t length, CVideoFrameInfo* frame,
                                 int /*split*/, CRenderObjectOwner* owner, int /*reserved*/) {
  if (frame == nullptr || bytes == nullptr || length == 0 || length > 0x7FFFFFFF) {
    LogDecodeError(__LINE__);
    return kNoPicture;
  }
  if (m_turbo == nullptr) m_turbo = tjInitDecompress();
  tjhandle handle = static_cast<tjhandle>(m_turbo);
  if (handle == nullptr) {
    LogDecodeError(__LINE__);
    return kNoPicture;
  }
  int width = 0;
  int height = 0;
  int subsamp = -1;
  int colorspace = -1;
  const unsigned long size = static_cast<unsigned long>(length);
  if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsamp, &colorspace) != 0) {
    LogDecodeError(__LINE__);
    return kNoPicture;
  }
  int shiftX = 0;
  int shiftY = 0;
  // The colour space has to be YCbCr or grey because the samples are stored as YUV planes with no
  // colour conversion.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      !ChromaShifts(subsamp, &shiftX, &shiftY) ||
      (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY)) {
    LogError("JPEG decoder: %dx%d picture (sampling %d, colour space %d) not decoded", width,
             height, subsamp, colorspace);
    return kNoPicture;
  }
  // A height of 1080 becomes 1088 with cropBottom 8. The rows below the picture are not part of
  // it, so users of the frame must respect the crop.
  const int alignedHeight = RoundUp(height, 16);
  *frame = CVideoFrameInfo();
  frame->width = width;
  frame->height = alignedHeight;
  frame->cropBottom = alignedHeight - height;

  CRenderObject* object = nullptr;
  // An object that refuses the new size goes back to its owner, and a new one is created only if
  // the owner then has none. The object may still be null afterwards, in which case the own planes
  // are used.
  if (owner != nullptr) {
    object = owner->GetRenderObject();
    if (object != nullptr && object->AcceptsSize(width, alignedHeight) == 0) {
      owner->ReleaseRenderObject(object);
      object = owner->GetRenderObject();
    }
    if (object == nullptr) {
      owner->CreateRenderObject();
      object = owner->GetRenderObject();
    }
  }
  // Target planes: lent by the render object when it can hold every sample, else our own.
  const int lumaWidth = tjPlaneWidth(0, width, TJSAMP_420);
  // TurboJPEG pads 4:2:0 luma to an even width: 1921 gives 1922 luma and 961 chroma samples per
  // row. A lent buffer with shorter strides is turned down, since rows would overlap.
  const int chromaWidth = tjPlaneWidth(1, width, TJSAMP_420);
  bool lent = false;
  if (object != nullptr) {
    CVideoFrameInfo direct = *frame;
    if (object->GetDirectBuffer(&direct, width, alignedHeight) != 0 &&
        direct.planes[0] != nullptr && direct.planes[1] != nullptr &&
        direct.planes[2] != nullptr && direct.strides[0] >= lumaWidth &&
        direct.strides[1] >= chromaWidth && direct.strides[2] >= chromaWidth) {
      for (int i = 0; i < 3; ++i) {
        frame->planes[i] = direct.planes[i];
        frame->strides[i] = direct.strides[i];
      }
      lent = true;
      // The own planes are not needed while the render object lends its buffer; they are allocated
      // again if a later picture is not lent one.
      delete m_own;
      m_own = nullptr;
    }
  }
  if (!lent) {
    if (m_own == nullptr) m_own = new (std::nothrow) CYUVBuffer();
    if (m_own == nullptr || !m_own->Allocate(RoundUp(width, 2), alignedHeight)) {
      LogDecodeError(__LINE__);
      return kNoPicture;
    }
    CVideoFrameInfo& own = m_own->Frame();
    own.cropLeft = frame->cropLeft;
    own.cropRight = frame->cropRight;
    own.cropTop = frame->cropTop;
    own.cropBottom = frame->cropBottom;
    own.width = width;
    own.height = alignedHeight;
    // The planes still belong to m_own, so the frame is valid only until the next decode or the
    // decoder's end.
    for (int i = 0; i < 3; ++i) {
      frame->planes[i] = own.planes[i];
      frame->strides[i] = own.strides[i];
    }
  }
  // The fast DCT trades some accuracy for speed. The scan limit makes TurboJPEG fail on
  // progressive pictures with an unreasonable number of scans, which would otherwise hold the
  // thread for long.
  const int flags = TJFLAG_FASTDCT | TJFLAG_LIMITSCANS;
  if (subsamp == TJSAMP_420) {
    // Native 4:2:0 goes straight into the target planes.
    int strides[3] = {frame->strides[0], frame->strides[1], frame->strides[2]};
    unsigned char* planes[3] = {frame->planes[0], frame->planes[1], frame->planes[2]};
    if (tjDecompressToYUVPlanes(handle, bytes, size, planes, width, strides, height, flags) != 0) {
      LogDecodeError(__LINE__);
      return kNoPicture;
    }
  } else {
    // Other samplings decode at their own size, then chroma is averaged down to 4:2:0.
    int strides[3];
    size_t offsets[3];
    size_t total = 0;
    const int components = subsamp == TJSAMP_GRAY ? 1 : 3;
    // The planes lie one after another in the scratch buffer. For 4:2:2 at 1920x1080 luma takes
    // 2073600 bytes and each chroma plane 1036800, so the offsets are 0, 2073600 and 3110400 and
    // the total is 4147200.
    for (int i = 0; i < components; ++i) {
      strides[i] = tjPlaneWidth(i, width, subsamp);
      offsets[i] = total;
      total += static_cast<size_t>(strides[i]) * static_cast<size_t>(tjPlaneHeight(i, height, subsamp));
    }
    // The buffer only grows. After a failed allocation the size is 0, so the next picture tries
    // again.
    if (total > m_scratchSize) {
      delete[] m_scratch;
      m_scratch = new (std::nothrow) uint8_t[total];
      m_scratchSize = m_scratch != nullptr ? total : 0;
      if (m_scratch == nullptr) {
        LogDecodeError(__LINE__);
        return kNoPicture;
      }
    }
    unsigned char* planes[3] = {m_scratch + offsets[0], nullptr, nullptr};
    if (components == 3) {
      planes[1] = m_scratch + offsets[1];
      planes[2] = m_scratch + offsets[2];
    }
    if (tjDecompressToYUVPlanes(handle, bytes, size, planes, width, strides, height, flags) != 0) {
      LogDecodeError(__LINE__);
      return kNoPicture;
    }
    // Copied row by row because the target's stride may be wider than the scratch plane's.
    for (int y = 0; y < height; ++y) {
      std::memcpy(frame->planes[0] + static_cast<size_t>(y) * frame->strides[0],
                  planes[0] + static_cast<size_t>(y) * strides[0], static_cast<size_t>(width));
    }
    // A grey picture has no chroma planes and passes a null source with stride 0.
    for (int i = 1; i < 3; ++i) {
      ReduceChromaTo420(planes[i], components == 3 ? strides[i] : 0, shiftX, shiftY, width, height,
                        frame->planes[i], frame->strides[i]);
    }
  }
  // Without a sink the picture is handed over here: a lent buffer already holds the samples and is
  // only advanced, own planes are passed as a frame. With a sink this is left to OnVideoFrame.
  if (object != nullptr && GetSink() == nullptr) {
    if (lent) {
      object->NextBuffer();
    } else {
      object->SetFrame(frame);
    }
  }
  return kPlacedInRenderObject;
}

// ---- RGB -----------------------------------------------------------------------------------

namespace {

// The base must stay the first member, because the callbacks cast libjpeg's error manager pointer
// back to this struct.
struct RGBError {
  jpeg_error_mgr base;
  jmp_buf jump;
  int warnings;
};

// libjpeg does not allow error_exit to return, so it jumps to the setjmp in DecodeToRGB, which
// frees everything.
void RGBErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<RGBError*>(info->err)->jump, 1); }

// Silent; corrupt-data warnings are counted so that a damaged picture is not shown.
void RGBMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<RGBError*>(info->err)->warnings;
}

}  // namespace

// The caller owns the returned buffer; null means that no picture was decoded. A target size only
// selects a reduction of 1, 2 or 4, so the result is usually larger than the target.
CRGBBuf* CTurboJPEGDecoder::DecodeToRGB(const uint8_t* bytes, size_t length, int /*ignored*/,
                                        int targetWidth, int targetHeight) {
  if (bytes == nullptr || length == 0 || length > 0x7FFFFFFF) return nullptr;
  jpeg_decompress_struct info;
  RGBError error;
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = RGBErrorExit;
  error.base.emit_message = RGBMessage;
  error.warnings = 0;
  // Volatile, because it changes after setjmp and its value would otherwise be undefined when an
  // error jumps back; the cleanup there deletes it.
  CRGBBuf* volatile buffer = nullptr;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    delete buffer;
    LogDecodeError(__LINE__);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  const int width = static_cast<int>(info.image_width);
  const int height = static_cast<int>(info.image_height);
  // libjpeg has no conversion from CMYK or YCCK to RGB, so these are turned away before decoding
  // starts.
  if (width < 1 || height < 1 || info.jpeg_color_space == JCS_CMYK ||
      info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    LogError("JPEG decoder: %dx%d picture not decoded to RGB", width, height);
    return nullptr;
  }
  info.out_color_space = JCS_RGB;
  int scale = 1;
  if (targetWidth > 0 && targetHeight > 0) {
    // The reduction never goes below the fitted width: from a source 1920 wide, a fitted width of
    // 400 is under 480 and decodes at 1/4 to 480, while 600 is under 960 and decodes at 1/2 to
    // 960.
    const CKTRect fitted = CKTRect(0, 0, targetWidth, targetHeight).FitAspect(width, height);
    if (fitted.width < width / 4) {
      scale = 4;
    } else if (fitted.width < width / 2) {
      scale = 2;
    }
  }
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(scale);
  info.dct_method = JDCT_IFAST;
  // The side limit holds for the picture as decoded: a large source shrunk inside the DCT
  // passes, and nothing is allocated for one that would still be too large.
  jpeg_calc_output_dimensions(&info);
  if (info.output_width > static_cast<JDIMENSION>(kMaxSide) ||
      info.output_height > static_cast<JDIMENSION>(kMaxSide)) {
    jpeg_destroy_decompress(&info);
    LogError("JPEG decoder: %dx%d picture (scaled 1/%d) not decoded to RGB", width, height, scale);
    return nullptr;
  }
  jpeg_start_decompress(&info);
  const int outWidth = static_cast<int>(info.output_width);
  const int outHeight = static_cast<int>(info.output_height);
  if (outWidth <= 0 || outHeight <= 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  buffer = new (std::nothrow) CRGBBuf(outWidth, outHeight, info.output_components);
  if (buffer == nullptr || !buffer->IsValid()) {
    jpeg_destroy_decompress(&info);
    delete buffer;
    return nullptr;
  }
  // White where the decoder writes nothing (each row's padding to the pitch, the spare rows
  // under the picture); the rows themselves are written whole, so clearing them too would
  // be a second pass over the picture.
  const size_t rowBytes = static_cast<size_t>(buffer->GetPitch()) * info.output_components;
  // The pitch is used as a count of pixels: 1000 RGB pixels at a pitch of 1024 give rows of 3072
  // bytes, of which 3000 are picture and 72 are padding.
  const size_t pixelBytes = static_cast<size_t>(outWidth) * info.output_components;
  if (rowBytes > pixelBytes) {
    for (int y = 0; y < outHeight; ++y) {
      std::memset(buffer->GetBlock() + y * rowBytes + pixelBytes, 255, rowBytes - pixelBytes);
    }
  }
  const size_t pictureBytes = rowBytes * static_cast<size_t>(outHeight);
  std::memset(buffer->GetBlock() + pictureBytes, 255,
              static_cast<size_t>(buffer->GetBlockSize()) - pictureBytes);
  // libjpeg may return fewer rows than asked for, so progress is read from output_scanline. On the
  // last line of an odd height one row is requested, and the second pointer merely repeats the
  // first.
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[2];
    const JDIMENSION line = info.output_scanline;
    rows[0] = buffer->GetBlock() + line * rowBytes;
    rows[1] = line + 1 < info.output_height ? rows[0] + rowBytes : rows[0];
    jpeg_read_scanlines(&info, rows, line + 1 < info.output_height ? 2 : 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // libjpeg carries on after corrupt data and fills in the gaps, so a complete buffer alone does
  // not prove a good picture.
  if (error.warnings > 0) {
    LogDecodeError(__LINE__);
    delete buffer;
    return nullptr;
  }
  return buffer;
}

// ---- size probe ----------------------------------------------------------------------------

int JPEGGetSize(const uint8_t* bytes, size_t length, int* width, int* height) {
  if (bytes == nullptr) return 0;
  size_t i = 0;
  while (i < length) {
    if (bytes[i] != 0xFF) {
      ++i;
      continue;
    }
    if (i + 1 >= length) return 0;
    const uint8_t marker = bytes[i + 1];
    if (marker == 0xC0 || marker == 0xC1) {
      if (i + 8 >= length) return 0;
      // After the marker come two length bytes and one precision byte, then height and width, high
      // byte first: 0x04 0x38 is 1080.
      const int h = (bytes[i + 5] << 8) | bytes[i + 6];
      const int w = (bytes[i + 7] << 8) | bytes[i + 8];
      if (w < 1 || w > 8192 || h < 1 || h > 8192) return 0;
      if (width != nullptr) *width = w;
      if (height != nullptr) *height = h;
      return 1;
    }
    if (marker == 0xD8 || marker == 0xFF) {
      // Start of image, or a fill byte before the next marker.
      i += marker == 0xD8 ? 2 : 1;
      continue;
    }
    if (i + 3 >= length) return 0;
    // The length counts its own two bytes but not the marker, so a segment of length 16 moves on
    // by 18. Even a length of 0 advances by 2, so the loop ends.
    const size_t segment = (static_cast<size_t>(bytes[i + 2]) << 8) | bytes[i + 3];
    i += 2 + segment;
  }
  return 0;
}
