/*
 * Shows pictures, video, vector primitives and sound that arrive in messages, either from the
 * controller or over a relayed stream. A message goes through OnStreamMessage to OnStreamFrame,
 * which selects a decoder by code; the result lands in m_pRenderObject and kFlagNewPicture marks
 * it for upload at the next draw. Decoding can run on the stream's thread or a JPEG pool worker
 * while drawing uses GL, so m_lock guards the picture, the decoders and the mode, and GL work
 * waits for Draw or PostDraw. Sound has its own player and its own lock.
 */
#include "surf_image_local.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audiocodec.h"
#include "desktop_tools.h"
#include "dibdc.h"
#include "gifdecode.h"
#include "graphic_encoder.h"
#include "graphstore.h"
#include "h264decoder.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "png_dib.h"
#include "program_variant.h"
#include "render_object.h"
#include "render_pass.h"
#include "resource_cache.h"
#include "rgb_buf.h"
#include "rgb_dib.h"
#include "rtsp_server.h"
#include "shader_set.h"
#include "surf_animation.h"
#include "surf_factory.h"
#include "surf_text.h"
#include "turbojpeg_decoder.h"
#include "video_metadata.h"
#include "wave_audio.h"
#include "yuv.h"

namespace {

constexpr int kCodeNativeSize = 20221;
constexpr int kCodeProperty = 20120;
constexpr int kCodeContent = 20125;
constexpr int kCodeCommand = 20185;
constexpr int kCodeChunkKeyed = 20165;
constexpr int kCodeFileData = 20135;
constexpr int kDelegateKey = 0x7FFF;
constexpr int kKeyBytes = 16;
// The eight bytes that open every PNG file; OnStreamData uses them to tell an assembled PNG from a
// JPEG.
constexpr uint8_t kPNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

CSurf* MakeImageLocal(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfImageLocal(parent, id, r0, r1, code);
}

// Rounds up to a multiple of 4, the alignment of message fields: 5 gives 8 and 8 stays 8.
int Padded(int n) { return (n + 3) & ~3; }

// Null while there is no graphic store; callers then go on without a cache.
CResourceManager* Cache() {
  return g_pGraphicStore != nullptr ? g_pGraphicStore->GetResourceManager() : nullptr;
}

}  // namespace

// Looks for a delegate among the ancestors under the default key. Command 94 can later attach one
// found under another key.
CSurfImageLocal::CSurfImageLocal(CSurf* parent, int id, const CKTRect& rect0,
                                 const CKTRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  m_metaData = std::make_unique<CVideoMetaData>();
  AttachDelegate(kDelegateKey);
}

// The order matters. The delegate and the stream are let go first, so that neither brings new
// work, and without m_lock, because OnFrame takes it on the stream's thread. The JPEG decoders
// follow, and only then the pictures that their workers could still write to.
CSurfImageLocal::~CSurfImageLocal() {
  SetVideoSource(nullptr);
  if (m_pStream != nullptr) {
    // Waits for the stream's thread, which may be inside OnFrame.
    m_pStream->ReleaseFrom(this);
    m_pStream = nullptr;
  }
  {
    // The JPEG pool's worker may still be inside a picture for this surface: wait for it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    RetireJPEGDecoder();
  }
  DeleteRetiredJPEGDecoders();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The decoder may only be queued for deletion below and outlive this surface, so its way back to
  // the surface is cut first.
  if (m_pVideoDecoder != nullptr) m_pVideoDecoder->SetSink(nullptr);
  QueueOrReleaseRenderObject(m_pRenderObject);
  m_pRenderObject = nullptr;
  QueueOrReleaseRenderObject(m_pPrevious);
  m_pPrevious = nullptr;
  m_primitiveMessage.reset();
  m_primitives.reset();
  QueueOrDeleteVideoDecoder(m_pVideoDecoder);
  m_pVideoDecoder = nullptr;
  std::lock_guard<std::mutex> audioLock(m_audioLock);
  m_audio.reset();
}

// Detaches the old delegate before the search, so a key that no ancestor answers leaves the
// surface with none.
void CSurfImageLocal::AttachDelegate(int key) {
  SetVideoSource(nullptr);
  void* delegate = m_pParent != nullptr ? m_pParent->QueryAncestor(key, 0) : nullptr;
  if (delegate != nullptr) SetVideoSource(delegate);
}

// ---------------------------------------------------------------- configuration

void CSurfImageLocal::ReadConfig(CKTMSG* msg, int flagNibble) {
  // The fields are read in message order: the base surface's part, the stream description for the
  // relayed type only, then the mirror source and the flags. Mirror source and flags take effect
  // only when both were read whole.
  CSurf::ReadConfig(msg, flagNibble);
  if (m_typeCode == kTypeRelayed) ReadRelayedConfig(msg);
  const int mirror = msg->ReadI32();
  const uint8_t flags = msg->ReadU8();
  if (msg->HasError()) {
    LogError("image surface %d: configuration cut short", m_id);
    return;
  }
  m_mirrorSource = mirror;
  // A low nibble of 1 announces two small fields. They have to be consumed here to bring the
  // cursor to the rects that bit 0x10 may announce.
  if ((flags & 0x0F) == 1) {
    msg->ReadBytesPadded(m_reserved4, 4);
    msg->ReadBytesPadded(m_reserved2, 2);
  }
  if ((flags & 0x10) != 0) {
    // Read into locals first, so a message that ends between the two rects leaves both old ones in
    // place.
    CKTRect rects[2];
    msg->ReadRect32(rects[0]);
    msg->ReadRect32(rects[1]);
    if (msg->HasError()) {
      LogError("image surface %d: source rects cut short", m_id);
      return;
    }
    m_sourceRect[0] = rects[0];
    m_sourceRect[1] = rects[1];
  }
  UpdateOrientation();
}

// Reads the description into a fresh stream object and compares it with the running one. An equal
// description keeps the present stream, so a repeated configuration does not break the connection;
// a different one replaces it. A description cut short changes nothing. Whichever object is not
// kept is released here.
void CSurfImageLocal::ReadRelayedConfig(CKTMSG* msg) {
  CTURNStream* fresh = new CTURNStream();
  if (!fresh->ReadFromMessage(msg)) {
    LogError("image surface %d: relayed stream description cut short", m_id);
    fresh->Release();
    return;
  }
  if (m_pStream != nullptr && m_pStream->Matches(*fresh)) {
    fresh->Release();
  } else {
    if (m_pStream != nullptr) {
      m_pStream->ReleaseFrom(this);
    }
    m_pStream = fresh;
  }
  m_pStream->StartThread(this, 0);
}

void CSurfImageLocal::SetProperty(int code, int value, int durationMs) {
  switch (code) {
    case 0x40000:
      // The fill factor does not jump: the animation runs from the present value to the new one
      // and ApplyAnimation stores each step.
      StartAnimation(kKindFill, m_fillFactor, value, durationMs, 0, 2, 1, 0, 0, nullptr);
      return;
    case 0x200000:
      // FeedJPEG tests this bit and drops its pictures while it is set.
      if (value != 0) {
        m_state |= kStatePaused;
      } else {
        m_state &= ~kStatePaused;
      }
      return;
    case 0x2000000:
      LogInfo("SetHW disable: %d\n", value);
      if (value != 0) {
        m_style |= ImageLocalStyle::kNoHardware;
      } else {
        m_style &= ~ImageLocalStyle::kNoHardware;
      }
      return;
    case 0x10000000:
      // A negative rate means no limit, as 0 does.
      m_maxFrameRate = std::max(0, value);
      return;
    default:
      CSurf::SetProperty(code, value, durationMs);
  }
}

// The first style bit found wins, in the order 3, 2, 4. With none set, m_orientation keeps its
// value; that lets the 2 chosen for code 8 survive the call in Draw, and it is why code 2 sets 0
// before calling this.
void CSurfImageLocal::UpdateOrientation() {
  if ((m_style & ImageLocalStyle::kOrientation3) != 0) {
    m_orientation = 3;
  } else if ((m_style & ImageLocalStyle::kOrientation2) != 0) {
    m_orientation = 2;
  } else if ((m_style & ImageLocalStyle::kOrientation4) != 0) {
    m_orientation = 4;
  }
}

// ---------------------------------------------------------------- content

void CSurfImageLocal::UpdateContent(int flags, CKTMSG* msg) {
  // The extra word is read only to move the cursor to the payload length behind it; its value is
  // not used on this path.
  if ((flags & 0x400000) != 0) msg->ReadI32();
  if (msg->HasError()) {
    LogError("image surface %d: content without its extra word", m_id);
    return;
  }
  OnStreamMessage(flags, msg, 0, 2);
}

void CSurfImageLocal::OnStreamMessage(int word, CKTMSG* msg, uint32_t timestamp, int reserved) {
  if ((GetNodeFlags() & 2) != 0) return;
  if (GetProgramVariant() == ProgramVariant::kConfigurator &&
      (m_style & ImageLocalStyle::kPlanarJPEG) == 0) {
    // The configurator replays its latest message after a lost GL context, see
    // OnGLContextRestored. The copy is taken before OnStreamFrame moves the cursor, so it begins
    // at the payload length.
    std::unique_ptr<CKTMSG> kept = msg->CloneRemainder();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_keptFrame = std::move(kept);
    m_keptWord = word;
  }
  const bool redraw = OnStreamFrame(word, msg, timestamp, reserved);
  // OnStreamFrame has given up m_lock by now, which deleting the decoders it retired requires.
  DeleteRetiredJPEGDecoders();
  UpdateStatistics(msg->GetLength() + 8);
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int mode = m_encoderMode;
    const bool video = mode == 9 || (mode >= 12 && mode <= 14);
    // A planar JPEG picture reports its size when the pool has decoded it (OnVideoFrame).
    if (m_pRenderObject == nullptr || !video) {
      if (redraw) Redraw();
      return;
    }
    m_pRenderObject->GetSize(&width, &height);
  }
  SetNativeSize(width, height);
  if (redraw) Redraw();
}

// Expects the cursor at a 32-bit length followed by the payload. The low 16 bits of the word are
// the code; bit 0x80000 says the payload is a cache key instead of a picture, and bit 0x100000
// says a key follows under which the picture is to be stored. Returns true when the surface needs
// a redraw, which is not so for sound or for a payload that fails.
bool CSurfImageLocal::OnStreamFrame(int word, CKTMSG* msg, uint32_t timestamp, int reserved) {
  int length = msg->ReadI32();
  // The length comes from the message, so it is checked against the bytes that remain before it is
  // used: 500 with 300 left is dropped, as is a negative one.
  const int left = msg->GetLength() - msg->GetCursor();
  if (msg->HasError() || length < 0 || length > left) {
    LogError("image surface %d: payload of %d bytes with %d left dropped", m_id, length, left);
    return false;
  }
  const uint8_t* payload = msg->GetBody() + msg->GetCursor();
  const int code = word & 0xFFFF;
  // Sound leaves before SetEncoderMode. Otherwise each audio frame between two video frames would
  // count as a change of mode and release the current picture.
  if (IsAudioFrameCode(code)) {
    PlayAudioFrame(code, payload, length);
    return false;
  }
  // Declared at function level because payload may point into its data until the decoders below
  // are done.
  CResourceData cached;
  if ((word & 0x80000) != 0) {
    CResourceManager* cache = Cache();
    if (length < kKeyBytes || cache == nullptr || !cache->Load(payload, &cached)) {
      LogError("image surface %d: cached picture missing", m_id);
      return false;
    }
    payload = cached.GetData();
    length = cached.GetLength();
  }
  // Code 101 empties the decoder but keeps both it and the picture; code 100 below drops the
  // picture and both decoders.
  if (code == 101) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_pVideoDecoder != nullptr) m_pVideoDecoder->Flush();
    return true;
  }
  if (code == 100) {
    LogInfo("Internal ENCODE_CLEAR");
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ReleaseCurrentObject();
    RetireJPEGDecoder();
    DropVideoDecoder();
    return true;
  }
  SetEncoderMode(code);
  bool ok = true;
  int cacheKind = 0;
  switch (code) {
    case 1:
      ok = DecodeGIFFrame(payload, length);
      cacheKind = 4;
      break;
    case 2:
    case 8:
      // Code 8 is a JPEG with orientation 2 unless a style bit names another one. Code 2 goes back
      // to 0 and then to whatever the style asks for, so an earlier code 8 leaves no trace.
      if (code == 8 && (m_style & (ImageLocalStyle::kOrientation3 | ImageLocalStyle::kOrientation2 |
                                   ImageLocalStyle::kOrientation4)) == 0) {
        m_orientation = 2;
      } else if (code == 2) {
        m_orientation = 0;
        UpdateOrientation();
      }
      ok = DecodeJPEGFrame(payload, length);
      cacheKind = 3;
      break;
    case 5:
      ok = DecodePNGFrame(payload, length);
      cacheKind = 2;
      break;
    case 7:
      KeepPrimitiveMessage(msg);
      break;
    case 9:
    case 12:
    case 13:
    case 14:
    case 17:
      ok = DecodeVideoFrame(payload, length, code, timestamp, reserved);
      break;
    default:
      break;
  }
  if (!ok) return false;
  // Only a picture that decoded is stored, and not one that has just come from the cache. GIF,
  // JPEG and PNG pass kinds 4, 3 and 2.
  if (cacheKind != 0 && (word & 0x100000) != 0 && (word & 0x80000) == 0) {
    // The key follows the payload padded to 4.
    msg->Skip(Padded(length));
    uint8_t key[kKeyBytes];
    // The picture is already in place, so a missing key costs only the cache entry and the frame
    // still counts as good.
    if (!msg->ReadBytesPadded(key, kKeyBytes) || msg->HasError()) {
      LogError("image surface %d: cache key past the body", m_id);
    } else if (CResourceManager* cache = Cache()) {
      cache->Store(key, cacheKind, payload, length);
    }
  }
  return true;
}

// A change of code releases the current picture, because the decoders create a render object only
// when there is none: GIF, PNG and plain JPEG need a CRGBDIB, video and planar JPEG a CYUVDIB.
// Without the release, a frame would be put into an object of the other kind.
void CSurfImageLocal::SetEncoderMode(int code) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (code != m_encoderMode) {
    LogInfo("SetEncoderMode old = %d new = %d", m_encoderMode, code);
    ReleaseCurrentObject();
  }
  m_encoderMode = code;
  // DrawPicture prefers primitives to the picture, so they must go as soon as another kind of
  // content arrives.
  if (code != 7) {
    m_primitiveMessage.reset();
    m_primitives.reset();
  }
}

// Call with m_lock held. The object may own GL names while this runs on a thread without the
// context, so it goes through the release queue.
void CSurfImageLocal::ReleaseCurrentObject() {
  QueueOrReleaseRenderObject(m_pRenderObject);
  m_pRenderObject = nullptr;
}

// Call with m_lock held. The decoder gives up the render objects it has for this surface before it
// is handed over for deletion.
void CSurfImageLocal::DropVideoDecoder() {
  if (m_pVideoDecoder == nullptr) return;
  m_pVideoDecoder->ReleaseRenderObjects(this);
  QueueOrDeleteVideoDecoder(m_pVideoDecoder);
  m_pVideoDecoder = nullptr;
}

void CSurfImageLocal::Redraw() {
  // Frames of a relayed stream arrive on its thread.
  InvalidateAnyThread();
}

// The message belongs to the caller, so the packet is copied and the copy's cursor is moved to the
// same place, just behind the length word. Parsing waits for DrawPicture. If the copy fails, the
// primitives already held stay.
void CSurfImageLocal::KeepPrimitiveMessage(CKTMSG* msg) {
  auto copy = std::make_unique<CKTMSG>(true);
  if (!copy->CopyPacket(msg->GetPacket())) return;
  copy->Skip(msg->GetCursor());
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_primitiveMessage = std::move(copy);
}

// True both while the message waits for its first draw and after it has been parsed.
bool CSurfImageLocal::HasPrimitives() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_primitiveMessage != nullptr || m_primitives != nullptr;
}

bool CSurfImageLocal::DecodeGIFFrame(const uint8_t* bytes, int length) {
  return TakeDecodedPicture(LoadGIFFromMemory(bytes, static_cast<size_t>(length), true), "GIF");
}

bool CSurfImageLocal::DecodePNGFrame(const uint8_t* bytes, int length) {
  return TakeDecodedPicture(DecodePNGToDIB(bytes, static_cast<size_t>(length)), "PNG");
}

// The common end of the GIF and PNG paths. The caller decodes before calling, so m_lock is held
// only for the exchange and not for the decoding. A null image leaves the held picture as it is.
bool CSurfImageLocal::TakeDecodedPicture(CKTDibDC* image, const char* kind) {
  if (image == nullptr) {
    LogError("image surface %d: %s does not decode", m_id, kind);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_pRenderObject == nullptr) m_pRenderObject = new CRGBDIB();
  m_pictureWidth = image->GetWidth();
  m_pictureHeight = image->GetHeight();
  m_pRenderObject->SetImage(image);
  m_flags |= kFlagNewPicture;
  return true;
}

// Takes a bare JPEG without a message around it. While the surface is paused it is dropped unread,
// so the copy behind GetLastJPEG does not change either.
void CSurfImageLocal::FeedJPEG(const uint8_t* bytes, int length) {
  if ((m_state & kStatePaused) != 0) return;
  if (DecodeJPEGFrame(bytes, length)) Redraw();
}

bool CSurfImageLocal::DecodeJPEGFrame(const uint8_t* bytes, int length) {
  if (length < kMinJPEGBytes) {
    LogError("image surface %d: JPEG of %d bytes refused", m_id, length);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The compressed bytes are kept for SavePicture, which can then write them out without encoding
  // again.
  m_lastJPEG.assign(bytes, bytes + length);
  const bool planar = (m_style & ImageLocalStyle::kPlanarJPEG) != 0;
  // A decoder serves either planar or RGB output. When the style has changed since it was made, it
  // is retired and the right kind is created below.
  if (m_pJPEGDecoder != nullptr && (m_pJPEGDecoder->IsReady() != 0) != planar) RetireJPEGDecoder();
  if (m_pJPEGDecoder == nullptr) {
    m_pJPEGDecoder = new CTurboJPEGDecoder(planar ? 1 : 0);
    // Planar pictures decode on the JPEG pool's workers, not on the stream's thread.
    if (planar) m_pJPEGDecoder->SetSink(this);
  }
  if (planar) return DecodeJPEGPlanar(bytes, length);
  int w = 0;
  int h = 0;
  // Only with both style bits is the decoder given the layout's size as its target; otherwise it
  // gets 0 by 0.
  if ((m_style & (ImageLocalStyle::kScaleToLayout | ImageLocalStyle::kFitAspect)) ==
      (ImageLocalStyle::kScaleToLayout | ImageLocalStyle::kFitAspect)) {
    const CKTRect layout = GetLayoutSizeRect(g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0);
    w = layout.width;
    h = layout.height;
  }
  CRGBBuf* buffer = m_pJPEGDecoder->DecodeToRGB(bytes, static_cast<size_t>(length), 0, w, h);
  if (buffer == nullptr) {
    LogError("image surface %d: JPEG does not decode", m_id);
    return false;
  }
  if (m_pRenderObject == nullptr) m_pRenderObject = new CRGBDIB();
  m_pictureWidth = buffer->GetWidth();
  m_pictureHeight = buffer->GetHeight();
  m_pRenderObject->SetRGBBuf(buffer);
  m_flags |= kFlagNewPicture;
  return true;
}

bool CSurfImageLocal::DecodeJPEGPlanar(const uint8_t* bytes, int length) {
  // Under m_lock. The decoder queues the picture for the JPEG pool, whose worker calls
  // OnVideoFrame; a picture above the pool's job size decodes here at once instead.
  m_flags &= ~kFlagNewPicture;
  // The new-picture flag was cleared just above, and m_lock keeps the workers out of OnVideoFrame.
  // If the flag is set after the loop, the picture was therefore decoded here in this call.
  bool queued = false;
  int result = 4;
  // The loop goes round again only while result is 4, and five rounds at most. A change from
  // 640x480 to 1280x720 takes two: the first forgets the old size and releases the old object, the
  // second creates a new object and decodes.
  for (int round = 0; round < 5 && result == 4; ++round) {
    int w = 0;
    int h = 0;
    const bool probed = JPEGGetSize(bytes, static_cast<size_t>(length), &w, &h) != 0;
    if (m_pictureWidth != 0 && (w != m_pictureWidth || h != m_pictureHeight || w <= 0 || h <= 0)) {
      LogInfo("Detected JPEG size change %dx%d->%dx%d", m_pictureWidth, m_pictureHeight, w, h);
      m_pictureWidth = 0;
      m_pictureHeight = 0;
      ReleaseCurrentObject();
      if (!probed) break;
      continue;
    }
    if (!probed) break;
    if (m_pRenderObject == nullptr) m_pRenderObject = new CYUVDIB(0);
    CVideoFrameInfo info;
    auto* jpeg = static_cast<CTurboJPEGDecoder*>(m_pJPEGDecoder);
    // A queued picture records its size at once, before a worker has decoded it, so that the next
    // picture is compared with this one and not with an older one.
    if (static_cast<size_t>(length) <= CTurboJPEGDecoder::kMaxJobBytes) {
      m_pJPEGDecoder->Decode(bytes, static_cast<size_t>(length), 0, &info, 1, this, 0);
      m_pictureWidth = w;
      m_pictureHeight = h;
      queued = true;
      break;
    }
    result = jpeg->DecodeYUV(bytes, static_cast<size_t>(length), &info, 1, this, 0);
    if (result == CVideoDecoder::kPlacedInRenderObject) {
      m_pictureWidth = w;
      m_pictureHeight = h;
      OnVideoFrame(&info);
    } else if (result == 4 || result == CVideoDecoder::kCannotGoOn) {
      LogInfo("WARN: Image Size Changed, creating new decoder");
      RetireJPEGDecoder();
      m_pJPEGDecoder = new CTurboJPEGDecoder(1);
      m_pJPEGDecoder->SetSink(this);
      // Forces another round with the new decoder, also when the result was kCannotGoOn, which
      // would otherwise end the loop.
      result = 4;
    }
    if (!probed) break;
  }
  // True means accepted here, not decoded. OnVideoFrame asks for the redraw once the worker has
  // the picture.
  if (queued) return true;
  if ((m_flags & kFlagNewPicture) == 0) LogError("image surface %d: JPEG does not decode", m_id);
  return (m_flags & kFlagNewPicture) != 0;
}

// Call with m_lock held. The decoder is only set aside: a worker may be waiting for m_lock in
// OnVideoFrame, and a delete that waits for that worker under the same lock would never return.
void CSurfImageLocal::RetireJPEGDecoder() {
  if (m_pJPEGDecoder == nullptr) return;
  m_retiredJPEG.push_back(m_pJPEGDecoder);
  m_pJPEGDecoder = nullptr;
}

// Call without m_lock. The list is taken out under the lock and deleted after it; since the lock
// is recursive, a caller that already held it would still hold it during the deletes.
void CSurfImageLocal::DeleteRetiredJPEGDecoders() {
  std::vector<CVideoDecoder*> retired;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    retired.swap(m_retiredJPEG);
  }
  // A JPEG decoder holds no GL object: deleted here, on whichever thread this is.
  for (CVideoDecoder* decoder : retired) delete decoder;
}

bool CSurfImageLocal::DecodeVideoFrame(const uint8_t* bytes, int length, int code,
                                       uint32_t timestamp, int reserved) {
  // Code 17 is H.265, the other video codes are H.264. Codes 13 and 14 ask for pictures shrunk by
  // 2 and 4, so a 1280x720 stream comes out as 640x360 or 320x180.
  const int kind = code == 17 ? 9 : 2;
  const int factor = code == 13 ? 2 : (code == 14 ? 4 : 1);
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  // Another codec or scale needs another decoder: the old one would get H.265 as H.264 or
  // keep the old size.
  if (m_pVideoDecoder != nullptr && (kind != m_videoKind || factor != m_videoFactor)) {
    DropVideoDecoder();
  }
  if (m_pVideoDecoder == nullptr) {
    // Created without extra data, so the parameter sets have to come in the stream itself.
    m_pVideoDecoder = new CH264Decoder(nullptr, 0, kind, factor);
    m_videoKind = kind;
    m_videoFactor = factor;
    if ((m_style & ImageLocalStyle::kDecoderMode1) != 0) m_pVideoDecoder->SetMode(1);
  }
  CVideoFrameInfo info;
  int result = m_pVideoDecoder->Decode(bytes, static_cast<size_t>(length), timestamp, &info, 1,
                                       this, reserved);
  // The decoder took a key frame but gave no picture yet. Feeding the same bytes again gives it a
  // second chance to hand the picture out now instead of with the next frame.
  if (result == CVideoDecoder::kKeyFrameFed) {
    result = m_pVideoDecoder->Decode(bytes, static_cast<size_t>(length), timestamp, &info, 1, this,
                                     reserved);
  }
  if (result != CVideoDecoder::kPicture) return false;
  if (m_maxFrameRate > 0) {
    // Sleeping here lets frames back up in the transport instead of being thrown away.
    const uint32_t interval = 1000u / static_cast<uint32_t>(m_maxFrameRate);
    const uint32_t since = GetTickCount() - m_lastFrameTick;
    if (since < interval) {
      // The lock is given up for the sleep so that drawing can go on. Another thread may drop the
      // decoder meanwhile, and info describes memory that goes with it, so the decoder is checked
      // again before the picture is used.
      lock.unlock();
      Sleep(interval - since);
      lock.lock();
      if (m_pVideoDecoder == nullptr) return false;
    }
  }
  m_lastFrameTick = GetTickCount();
  // The visible size, for the log line only: 1920x1088 with 8 rows cropped at the bottom reads
  // 1920x1080. The render object is asked about the uncropped size.
  const int width = info.width - info.cropLeft - info.cropRight;
  const int height = info.height - info.cropTop - info.cropBottom;
  if (m_pRenderObject != nullptr && m_pRenderObject->AcceptsSize(info.width, info.height) == 0) {
    LogInfo("H.264 Size has changed, new size = %d x %d", width, height);
    ReleaseCurrentObject();
  }
  if (m_pRenderObject == nullptr) m_pRenderObject = new CYUVDIB(0);
  m_pRenderObject->SetFrame(&info);
  m_flags |= kFlagNewPicture;
  ++m_videoPictures;
  return true;
}

// The kind in use, 2 or 9, or 0 when there is no decoder; m_videoKind alone would still name the
// last one after a drop.
int CSurfImageLocal::GetDecoderKind() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_pVideoDecoder != nullptr ? m_videoKind : 0;
}

int CSurfImageLocal::GetDecoderFactor() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_pVideoDecoder != nullptr ? m_videoFactor : 0;
}

// ---------------------------------------------------------------- audio

CImageLocalAudioPlayer::CImageLocalAudioPlayer()
    : m_samples(kBufferSamples), m_created(GetTickCount()) {}

CImageLocalAudioPlayer::~CImageLocalAudioPlayer() { Stop(); }

// Decodes one payload and appends it to the gathered samples. A change of codec replaces the
// decoder but keeps the samples already gathered.
bool CImageLocalAudioPlayer::Decode(int code, const uint8_t* bytes, int length) {
  const int kind = AudioFrameCodeToCodec(code);
  if (m_decoder != nullptr && kind != m_kind) m_decoder.reset();
  if (m_decoder == nullptr) {
    m_decoder.reset(CreateAudioDecoder(kind));
    m_kind = kind;
    if (m_decoder == nullptr) {
      LogError("image surface: no decoder for audio kind %d", kind);
      return false;
    }
  }
  // Pieces that decode to at most 2048 samples each, so that the decoders' capacity never
  // cuts a payload short: 2 bytes a sample for PCM, one for 16 kHz G.711, half a byte for
  // 8 kHz G.711 (doubled to 16 kHz); an Opus payload is one packet.
  int piece = length;
  switch (kind) {
    // With 2048 samples a piece, PCM is cut every 4096 bytes, so 10000 bytes go in as 4096, 4096
    // and 1808. 8 kHz G.711 is cut every 1024 bytes because its samples double.
    case kAudioCodecPCM16: piece = kPieceSamples * 2; break;
    case kAudioCodecMuLaw16k:
    case kAudioCodecALaw16k: piece = kPieceSamples; break;
    case kAudioCodecMuLaw:
    case kAudioCodecALaw: piece = kPieceSamples / 2; break;
    default: break;
  }
  // An empty payload runs no round at all, so a piece size of 0 cannot make this loop endless.
  for (int offset = 0; offset < length; offset += piece) {
    DecodePiece(bytes + offset, std::min(piece, length - offset));
  }
  return true;
}

void CImageLocalAudioPlayer::DecodePiece(const uint8_t* bytes, int length) {
  // The decoder may write no more than the buffer still has room for after the samples already
  // waiting.
  const int room = std::min(kPieceSamples, kBufferSamples - m_count);
  const int got = m_decoder->Decode(bytes, length, m_samples.data() + m_count, room);
  if (got < 0) {
    LogError("image surface: audio payload of %d bytes does not decode", length);
    return;
  }
  m_count += got;
  // Samples gather until there are more than kPlayAbove and then go out in one batch. Without a
  // server they stay in the buffer, and the room for further pieces shrinks.
  if (m_count <= kPlayAbove || g_pRTSPServer == nullptr) return;
  platform::WaveFormat format = platform::MakePCMFormat(16000, 1, 16);
  format.extraSize = 18;
  g_pRTSPServer->StartPlayback(format, 100);
  // The size is in bytes, two for each 16-bit sample.
  g_pRTSPServer->PlayAudio(m_samples.data(), m_count * 2);
  m_count = 0;
  m_playing = true;
}

// The server is shared, so playback is stopped only if this player started it.
void CImageLocalAudioPlayer::Stop() {
  if (m_playing && g_pRTSPServer != nullptr) g_pRTSPServer->StopPlayback();
  m_playing = false;
}

// Uses m_audioLock instead of m_lock, so sound does not wait for a picture that is being decoded
// or drawn. The player is created with the first frame after command 82 has switched sound on.
void CSurfImageLocal::PlayAudioFrame(int code, const uint8_t* bytes, int length) {
  if (m_audioEnabled == 0) return;
  std::lock_guard<std::mutex> lock(m_audioLock);
  if (m_audio == nullptr) m_audio = std::make_unique<CImageLocalAudioPlayer>();
  m_audio->Decode(code, bytes, length);
}

bool CSurfImageLocal::IsAudioPlaying() {
  std::lock_guard<std::mutex> lock(m_audioLock);
  return m_audio != nullptr && m_audio->IsPlaying();
}

// ---------------------------------------------------------------- chunks

void CSurfImageLocal::OnStreamData(CKTMSG* msg) {
  const int offset = msg->ReadI32();
  const int length = msg->ReadI32();
  const int total = msg->ReadI32();
  const int left = msg->GetLength() - msg->GetCursor();
  m_orientation = 0;
  // The last test subtracts instead of adding offset and length, because the sum of two values
  // from the message could overflow. With a total of 1000 and a chunk of 400, the largest offset
  // accepted is 600.
  if (msg->HasError() || offset < 0 || length <= 0 || length > left || total <= 0 ||
      total > kMaxChunkTotal || offset > total - length) {
    LogError("image surface %d: chunk at %d of %d bytes (total %d, %d left) dropped", m_id, offset,
             length, total, left);
    return;
  }
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  // A different total means a different picture, so what was gathered so far is thrown away.
  if (total != m_assemblyTotal) {
    m_assembly.assign(static_cast<size_t>(total), 0);
    m_assemblyTotal = total;
  }
  std::memcpy(m_assembly.data() + offset, msg->GetBody() + msg->GetCursor(),
              static_cast<size_t>(length));
  // The chunk that reaches the total closes the picture, and gaps are not tracked, so the sender
  // must send it last: for 2500 bytes, for example, 0 to 1000, 1000 to 2000, then 2000 to 2500.
  if (offset + length < total) return;
  std::vector<uint8_t> picture;
  // The bytes are swapped out and the total reset, so a next picture of the same total starts from
  // an empty buffer, and decoding needs no hold on the assembly.
  picture.swap(m_assembly);
  m_assemblyTotal = 0;
  lock.unlock();
  const bool png = picture.size() >= 8 && std::memcmp(picture.data(), kPNGSignature, 8) == 0;
  if (png) {
    SetEncoderMode(5);
    DecodePNGFrame(picture.data(), total);
  } else {
    SetEncoderMode(2);
    DecodeJPEGFrame(picture.data(), total);
  }
  // Only the closing chunk gets this far, so the key behind it stands for the whole assembled
  // picture. The cursor is still at the start of the chunk's data.
  if (msg->GetCode() == kCodeChunkKeyed) {
    msg->Skip(Padded(length));
    uint8_t key[kKeyBytes];
    if (!msg->ReadBytesPadded(key, kKeyBytes) || msg->HasError()) {
      LogError("image surface %d: chunk key past the body", m_id);
    } else if (CResourceManager* cache = Cache()) {
      cache->Store(key, 3, picture.data(), total);
    }
  }
  Redraw();
}

// ---------------------------------------------------------------- reports and statistics

void CSurfImageLocal::SetNativeSize(int width, int height) {
  // Orientations 3 and 4 swap the sides, so 1920x1080 is reported as 1080x1920. An unturned
  // picture whose size has not changed returns without a message.
  const bool turned = m_orientation == 3 || m_orientation == 4;
  if (turned) {
    std::swap(width, height);
  } else if (width == m_nativeWidth && height == m_nativeHeight) {
    return;
  }
  m_nativeWidth = width;
  m_nativeHeight = height;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeNativeSize, 0, 0);
  // The body is four words: the parent's id, or 0 without a parent, then this surface's id, the
  // width and the height.
  for (int32_t v : {m_pParent != nullptr ? m_pParent->GetId() : 0, m_id, width, height}) {
    message.WriteI32(v);
  }
  server->Send(&message);
}

void CSurfImageLocal::UpdateStatistics(int bytes) {
  // Nothing is measured until CreateChild has made the statistics label.
  if (m_pStatistics == nullptr) return;
  const uint32_t now = GetTickCount();
  m_ring[m_ringPosition] = RingEntry{now, bytes};
  m_ringPosition = (m_ringPosition + 1) % kStatisticsRing;
  int64_t sum = 0;
  for (const RingEntry& e : m_ring) sum += e.bytes;
  // After the step forward, m_ringPosition names the oldest entry, the next to be overwritten, so
  // dt is the time the whole ring spans. 500000 bytes over 2000 ms come out as 2000 kbps.
  const uint32_t dt = now - m_ring[m_ringPosition].tick;
  std::string codec;
  std::string decoder;
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    switch (m_encoderMode) {
      case 1: codec = "GIF"; break;
      case 2:
      case 8:
        codec = "JPEG";
        if (m_pJPEGDecoder != nullptr) decoder = m_pJPEGDecoder->GetName();
        break;
      case 5: codec = "PNG"; break;
      case 9:
      case 12:
      case 13:
      case 14:
        codec = "H.264";
        if (m_pVideoDecoder != nullptr) decoder = m_pVideoDecoder->GetName();
        break;
      case 17: codec = "H.265"; break;
      default: break;
    }
    if (m_pRenderObject != nullptr) m_pRenderObject->GetSize(&width, &height);
  }
  double fps = 0;
  double kbps = 0;
  // Frames within one tick give a dt of 0; the rates then stay 0 instead of dividing by it.
  if (dt != 0) {
    fps = kStatisticsRing / (dt / 1000.0);
    kbps = static_cast<double>(sum) * 8 / (dt / 1000.0) / 1000.0;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "F:%s D:%s %dx%d FPS %.1f BR %.0f kbps", codec.c_str(),
                decoder.c_str(), width, height, fps, kbps);
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_statisticsText = text;
}

std::string CSurfImageLocal::GetStatisticsText() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_statisticsText;
}

std::vector<uint8_t> CSurfImageLocal::GetLastJPEG() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_lastJPEG;
}

// ---------------------------------------------------------------- commands, animations

void CSurfImageLocal::OnCommand(CKTMSG* msg) {
  const int command = msg->ReadI32();
  if (msg->HasError()) return;
  switch (command) {
    case 38:
    case 39:
      m_metaData->HandleCommand(command, msg);
      Redraw();
      return;
    case 81: {
      const int mode = msg->ReadI32();
      if (msg->HasError()) return;
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      // Reaches only the decoder that exists now. One created later by DecodeVideoFrame takes its
      // mode from the style.
      if (m_pVideoDecoder != nullptr) m_pVideoDecoder->SetMode(mode);
      return;
    }
    case 82: {
      const int on = msg->ReadI32();
      if (msg->HasError()) return;
      LogInfo("SetAudMode: %d", on);
      if (on != 0) {
        m_audioEnabled = 1;
      } else {
        std::lock_guard<std::mutex> lock(m_audioLock);
        // Destroying the player also stops its playback. It happens under m_audioLock so that a
        // frame being decoded on another thread finishes first.
        m_audio.reset();
        m_audioEnabled = 0;
      }
      return;
    }
    case 94: {
      const int key = msg->ReadI32();
      if (msg->HasError()) return;
      AttachDelegate(key);
      return;
    }
    default:
      return;
  }
}

// Kind 1 moves the window of the picture that is shown, in per mille of its sides. Without a
// duration the rect is stored as it is, and an empty one means no cropping. An animation needs
// real end points, so there an empty rect is replaced by the full 0, 0, 1000, 1000.
void CSurfImageLocal::SetContentZoom(int kind, int layout, const CKTRect& rect, int durationMs) {
  if (kind != 1) {
    CSurf::SetContentZoom(kind, layout, rect, durationMs);
    return;
  }
  layout &= 1;
  if (durationMs == 0) {
    m_sourceRect[layout] = rect;
    Invalidate();
    return;
  }
  const CKTRect target = rect.IsEmpty() ? CKTRect(0, 0, 1000, 1000) : rect;
  AnimateRect(layout, kKindSourceRect, GetAnimationRect(kKindSourceRect, layout), target, 1,
              durationMs, 0, 2, 0);
}

// An empty source rect stands for the whole picture and is returned as such, so that an animation
// starts from a size it can interpolate.
CKTRect CSurfImageLocal::GetAnimationRect(int kind, int layout) {
  if (kind != kKindSourceRect) return CSurf::GetAnimationRect(kind, layout);
  const CKTRect& r = m_sourceRect[layout & 1];
  return r.IsEmpty() ? CKTRect(0, 0, 1000, 1000) : r;
}

void CSurfImageLocal::ApplyAnimation(CSurfAnimation* animation) {
  if (animation == nullptr) return;
  switch (animation->GetKind()) {
    case kKindFill: {
      const int value = animation->GetCurrent();
      if (value != m_fillFactor) {
        m_fillFactor = value;
        Invalidate();
      }
      return;
    }
    case kKindSourceRect:
      m_sourceRect[animation->GetLayout() & 1] = animation->GetCurrentRect();
      Invalidate();
      return;
    default:
      CSurf::ApplyAnimation(animation);
  }
}

void CSurfImageLocal::SetZoom(int zoom, int /*centreX*/, int /*centreY*/, int panX, int panY,
                              int /*layout*/) {
  m_panX = panX;
  m_panY = panY;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_pRenderObject != nullptr) m_pRenderObject->SetZoomPan(zoom, panX, panY);
}

// Key flag 2 turns the touch into a save and ends it here. Any other touch is offered to the
// metadata first and then goes on to the base class.
int CSurfImageLocal::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if ((keyFlags & 2) != 0) {
    SavePicture(keyFlags);
    return 1;
  }
  const CKTRect own = GetLayoutSizeRect(layout & 1);
  if (own.width > 0 && own.height > 0) {
    // The point is passed in per mille of the surface: x 480 on a width of 1920 becomes 250. The
    // product is taken in 64 bits so that it cannot overflow.
    m_metaData->OnTouch(static_cast<int>(int64_t{x} * 1000 / own.width),
                        static_cast<int>(int64_t{y} * 1000 / own.height), m_id);
  }
  return CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
}

// Prefers the last JPEG as it was received and encodes a snapshot of the current picture only when
// there is none. Key flags 0x11 send it to the clipboard, otherwise the user chooses a file. A
// cancelled dialog returns false like a failure, but without a log entry.
bool CSurfImageLocal::SavePicture(int keyFlags) {
  std::vector<uint8_t> bytes = GetLastJPEG();
  if (bytes.empty()) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CDataBuffer* snapshot =
        m_pRenderObject != nullptr ? m_pRenderObject->EncodeSnapshot(2) : nullptr;
    if (snapshot != nullptr) {
      bytes.assign(snapshot->GetData(), snapshot->GetData() + snapshot->GetLength());
      delete snapshot;
    }
  }
  if (bytes.empty()) return false;
  if ((keyFlags & 0x11) != 0) {
    if (!platform::CopyToClipboard("image/jpeg", bytes.data(), bytes.size())) {
      LogError("image surface %d: the picture could not be put on the clipboard", m_id);
      return false;
    }
    return true;
  }
  platform::FileDialogRequest request;
  request.save = true;
  request.title = "Save Image";
  request.filterName = "JPEG";
  request.filterPattern = "*.jpg";
  std::string path;
  if (!platform::RunFileDialog(request, &path) || path.empty() || path.size() > 256) return false;
  // The default extension, for a name typed without one.
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot counts as an extension only behind the last slash: "/a.b/photo" becomes
  // "/a.b/photo.jpg", while "/a/photo.png" stays as typed.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".jpg";
  if (!platform::WriteFileAnew(path, bytes.data(), bytes.size())) {
    LogError("image surface %d: %s cannot be written", m_id, path.c_str());
    return false;
  }
  return true;
}

// A width below the surface's own keeps the proportions: a 400x300 surface asked for width 200
// answers 150. Equal or larger widths are left to the base class.
int CSurfImageLocal::GetHeight(int layout, int width) {
  const CKTRect own = GetLayoutSizeRect(layout & 1);
  if (width < own.width && own.width > 0) {
    return static_cast<int>(int64_t{width} * own.height / own.width);
  }
  return CSurf::GetHeight(layout, width);
}

// With kFitAspect the picture may not fill the surface, so the rect is narrowed to the area of the
// picture's proportions. Without a picture, or with one that has no size yet, the full rect is
// returned.
CKTRect CSurfImageLocal::GetScreenRect(int layout, int extra) {
  CKTRect rect = CSurf::GetScreenRect(layout, extra);
  if ((m_style & ImageLocalStyle::kFitAspect) == 0) return rect;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_pRenderObject == nullptr) return rect;
  int w = 0;
  int h = 0;
  m_pRenderObject->GetSize(&w, &h);
  if (w < 1 || h < 1) return rect;
  return rect.FitAspect(w, h);
}

// Type 38 is the one child made here, the label for the statistics text. Its existence is what
// switches UpdateStatistics on.
CSurf* CSurfImageLocal::CreateChild(int typeCode, int id, const CKTRect& rect0,
                                    const CKTRect& rect1) {
  if (typeCode != 38) return nullptr;
  m_pStatistics = new CSurfText(this, id, rect0, rect1, typeCode);
  return m_pStatistics;
}

// ---------------------------------------------------------------- drawing

int CSurfImageLocal::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // Combines the alpha passed in with the surface's own on a scale of 255: 128 and 128 give 64.
  if ((m_style & ImageLocalStyle::kGlobalAlpha) != 0) SetGlobalAlpha(alpha * m_alpha / 255);
  return CSurf::Render(alpha, clip, matrix, pass);
}

void CSurfImageLocal::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // The statistics text the frames left, set on the thread that draws it; the controller
  // may have deleted the label on its own.
  bool linked = false;
  // The stored pointer is only compared with the present children and not followed, because the
  // label may already be gone.
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    linked = linked || child == m_pStatistics;
  }
  if (!linked) m_pStatistics = nullptr;
  if (m_pStatistics != nullptr) {
    const std::string text = GetStatisticsText();
    m_pStatistics->SetText(CKTString(text.c_str()));
  }
  UpdateOrientation();
  bool drew = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The decoders let go of their GL objects here because this thread has the context; the
    // threads that feed them may not.
    for (CVideoDecoder* decoder : {m_pVideoDecoder, m_pJPEGDecoder}) {
      if (decoder != nullptr) decoder->ReleaseGL();
    }
    if ((m_flags & kFlagDrawSuspended) != 0) return;
    drew = DrawPicture(alpha, clip, matrix, pass);
    // The previous picture is let go only after the current one has really been drawn.
    if (drew && m_pPrevious != nullptr) {
      QueueOrReleaseRenderObject(m_pPrevious);
      m_pPrevious = nullptr;
    }
  }
  // With nothing of its own to show, the surface draws the picture of the surface named in its
  // configuration, fitted to its own layout and turned by its own orientation. A surface that
  // names itself is passed over.
  if (drew || m_mirrorSource == 0 || g_pMainWnd == nullptr) return;
  CSurf* source = g_pMainWnd->FindSurfById(m_mirrorSource);
  if (source == nullptr || source == this) return;
  CRenderObject* object = source->GetRenderObject();
  if (object == nullptr) return;
  CFitViewOptions options;
  options.alpha = alpha;
  CFitRecord fit;
  fit.target = GetLayoutSizeRect(pass->layout & 1);
  fit.mirror = m_orientation;
  fit.pass = pass;
  fit.matrix = ComputeLayoutMatrix(matrix, pass);
  fit.options = &options;
  object->DrawFitted(&fit);
}

int CSurfImageLocal::OnGLContextLost() {
  if (GetProgramVariant() == ProgramVariant::kConfigurator) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Stops Draw from touching GL until OnGLContextRestored clears the flag.
    m_flags |= kFlagDrawSuspended;
    if (m_pVideoDecoder != nullptr) m_pVideoDecoder->OnContextLost();
    // Their GL names died with the context: forgotten, never deleted.
    for (CRenderObject** object : {&m_pRenderObject, &m_pPrevious}) {
      if (*object == nullptr) continue;
      (*object)->ForgetGL();
      (*object)->Release();
      *object = nullptr;
    }
  }
  return CSurf::OnGLContextLost();
}

void CSurfImageLocal::OnGLContextRestored() {
  if (GetProgramVariant() == ProgramVariant::kConfigurator) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_flags &= ~kFlagDrawSuspended;
    if (m_keptFrame != nullptr) {
      // Decoded in software for this one call.
      const uint32_t style = m_style;
      m_style |= ImageLocalStyle::kNoHardware;
      // The kept copy starts at the payload length, exactly where OnStreamFrame expects the
      // cursor, so it can be replayed for each restored context.
      m_keptFrame->Rewind();
      OnStreamFrame(m_keptWord, m_keptFrame.get(), 0, 2);
      // Puts back only the hardware bit, so other style bits that changed during the call are not
      // lost.
      m_style = (m_style & ~ImageLocalStyle::kNoHardware) | (style & ImageLocalStyle::kNoHardware);
    }
  }
  CSurf::OnGLContextRestored();
}

// Call with m_lock held, on the thread that draws. Primitives come first and hide a picture.
// Returns false when nothing was drawn, and Draw then turns to the mirror source.
bool CSurfImageLocal::DrawPicture(int alpha, CClipStack* clip, const Matrix4 matrix,
                                  CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const CKTRect own = GetLayoutSizeRect(layout);
  if (m_primitiveMessage != nullptr) {
    // Parsed at the first draw after arrival. The message is then dropped, and the parsed form
    // serves later draws until SetEncoderMode removes it.
    m_primitives = std::make_unique<CGraphicEncoder>();
    m_primitives->Load(m_primitiveMessage.get());
    m_primitiveMessage.reset();
  }
  if (m_primitives != nullptr) {
    m_primitives->Draw(alpha, ComputeLayoutMatrix(matrix, pass), pass, clip, m_style, own.width,
                       own.height);
    return true;
  }
  if (m_pRenderObject == nullptr) return false;
  if ((m_flags & kFlagNewPicture) != 0) {
    m_pRenderObject->UpdateGL();
    m_flags &= ~kFlagNewPicture;
  }
  int w = 0;
  int h = 0;
  m_pRenderObject->GetSize(&w, &h);
  if (w < 1 || h < 1) return false;
  CKTRect target = own;
  if ((m_style & ImageLocalStyle::kFitAspect) != 0) {
    target = CKTRect(0, 0, own.width, own.height).FitAspect(w, h);
    if (m_fillFactor > 0 && w > 1 && target.width > 0) {
      // Grows the fitted picture from its fitted size at factor 0 to the surface's full width at
      // 1000. A 400x600 target on an 800 wide surface with factor 500 gives s = 0.5 + 1.0 = 1.5,
      // hence 600x900, and moves by -100 and -150 to stay centred.
      const double s = (1000 - m_fillFactor) / 1000.0 +
                       (own.width * 1000.0 / target.width) * m_fillFactor / 1000000.0;
      const int sw = static_cast<int>(target.width * s);
      const int sh = static_cast<int>(target.height * s);
      target = CKTRect(target.x + (target.width - sw) / 2, target.y + (target.height - sh) / 2,
                       sw, sh);
    }
  }
  CFitViewOptions options;
  options.alpha = alpha;
  const CKTRect& crop = m_sourceRect[layout];
  if (!crop.IsEmpty()) {
    // The crop window as the per mille margins the fitted draw cuts away.
    options.cropLeft = crop.x;
    options.cropTop = crop.y;
    // The window becomes a margin on each side: x 250 with width 500 leaves 250 to cut on the
    // right as well.
    options.cropRight = 1000 - (crop.x + crop.width);
    options.cropBottom = 1000 - (crop.y + crop.height);
  }
  CFitRecord fit;
  fit.target = target;
  fit.mirror = m_orientation;
  fit.pass = pass;
  fit.matrix = ComputeLayoutMatrix(matrix, pass);
  fit.options = &options;
  const bool drew = m_pRenderObject->DrawFitted(&fit) != 0;
  // Drawn after the picture, so that it lies on top, with the same target and orientation, so that
  // it lines up with it.
  m_metaData->Draw(pass, m_renderMatrix, target, m_orientation);
  return drew;
}

// Uploads a picture that no draw has taken yet, so it needs the GL context. The flag is cleared
// here too, so the next draw does not upload the same picture again.
void CSurfImageLocal::PostDraw() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if ((m_flags & kFlagNewPicture) != 0 && m_pRenderObject != nullptr) {
    m_pRenderObject->UpdateGL();
    m_flags &= ~kFlagNewPicture;
  }
}

void CSurfImageLocal::ReleaseVideoFrame() { PostDraw(); }

CRenderObject* CSurfImageLocal::GetRenderObject() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_pRenderObject;
}

// Hands out the metadata object, not the delegate that SetVideoSource stores. The surface keeps
// ownership.
void* CSurfImageLocal::GetVideoSource() { return m_metaData.get(); }

// The pointer must be a CRenderDelegate or null. The link runs both ways, so a delegate that is
// replaced is first told to forget this surface; null only detaches.
void CSurfImageLocal::SetVideoSource(void* source) {
  CRenderDelegate* delegate = static_cast<CRenderDelegate*>(source);
  if (m_pDelegate != nullptr && m_pDelegate != delegate) m_pDelegate->SetRenderSource(nullptr);
  m_pDelegate = delegate;
  if (delegate != nullptr) delegate->SetRenderSource(this);
}

// ---------------------------------------------------------------- render object owner

void CSurfImageLocal::ReleaseRenderObject(CRenderObject* object) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A request for an object that has since been replaced is ignored, so it cannot take away the
  // newer picture.
  if (object == nullptr || object != m_pRenderObject) return;
  m_pRenderObject = nullptr;
  QueueOrReleaseRenderObject(object);
}

void CSurfImageLocal::SetRenderObject(CRenderObject* object) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_pRenderObject = object;
}

void CSurfImageLocal::CreateRenderObject() {
  LogInfo("AllocRenderObjectYUV");
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReleaseCurrentObject();
  m_pRenderObject = new CYUVDIB(0);
}

void CSurfImageLocal::OnVideoFrame(CVideoFrameInfo* frame) {
  // A planar JPEG picture, on a JPEG pool worker (or at once for an oversized picture).
  if (frame == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The mode may have changed while the job was queued, and the object made for this picture is
  // then gone; the late picture is dropped.
  if (m_pRenderObject == nullptr) return;
  m_pRenderObject->SetFrame(frame);
  m_flags |= kFlagNewPicture;
  ++m_videoPictures;
  int width = 0;
  int height = 0;
  m_pRenderObject->GetSize(&width, &height);
  if (width <= 0 || height <= 0) return;
  SetNativeSize(width, height);
  Redraw();
}

// ---------------------------------------------------------------- relayed stream

void CSurfImageLocal::OnFrame(CKTMSG* message) {
  const int code = message->GetCode();
  if (code == kCodeFileData) {
    // The file service's data goes to the dispatcher whole, marked relayed: its row decides
    // whether a stream may deliver it (only while a save the user chose is pending).
    if (g_pMainWnd == nullptr) return;
    LogInfo("ProcessTURNMessage() begin");
    // The dispatcher reads the message from its start, so the cursor goes back before the message
    // is handed on.
    message->Rewind();
    message->SetRelayed(true);
    g_pMainWnd->HandleControllerMessage(message);
    LogInfo("ProcessTURNMessage() end");
    return;
  }
  // Every other message carries the target surface's id first; those for another surface are
  // dropped.
  const int id = message->ReadI32();
  if (message->HasError() || id != m_id) return;
  if (code == kCodeProperty) {
    const int property = message->ReadI32();
    const int value = message->ReadI32();
    const int duration = message->ReadI32();
    if (!message->HasError()) SetProperty(property, value, duration);
  } else if (code == kCodeContent) {
    // Set before the content is handled, so a relayed JPEG already takes the planar path on the
    // pool's workers and does not hold up the stream's thread.
    m_style |= ImageLocalStyle::kPlanarJPEG;
    const int word = message->ReadI32();
    CKTRect rects[2];
    // Bits 0x10000 and 0x20000 each announce a rect, and 0x400000 a word that is passed on as the
    // timestamp. They are read in this order to bring the cursor to the payload length.
    const bool has[2] = {(word & 0x10000) != 0, (word & 0x20000) != 0};
    for (int i = 0; i < 2; ++i) {
      if (has[i]) message->ReadRect32(rects[i]);
    }
    const uint32_t extra = (word & 0x400000) != 0 ? message->ReadU32() : 0;
    if (message->HasError()) {
      LogError("image surface %d: relayed content cut short", m_id);
      return;
    }
    OnStreamMessage(word, message, extra, 3);
    for (int i = 0; i < 2; ++i) {
      if (!has[i]) continue;
      // The rects read above take effect only now, after the content, and the zoom goes back to
      // the full 0 to 1000 window before each new one.
      SetZoomRect(CKTRect(0, 0, 1000, 1000));
      SetRect(i, rects[i], 0);
    }
  } else if (code == kCodeCommand) {
    OnCommand(message);
  }
}

// Both types share one class; the type code kept by the surface decides whether ReadConfig expects
// a stream description. Has to run before surfaces of these types are created.
void RegisterImageLocalSurfClasses() {
  RegisterSurfClass(CSurfImageLocal::kTypeController, &MakeImageLocal);
  RegisterSurfClass(CSurfImageLocal::kTypeRelayed, &MakeImageLocal);
}
