/*
 * Turns planar 4:2:0 camera frames into a VP8 stream and hands it to the media server as RTP-style
 * packets. Each accepted frame goes through Encode, which opens or re-opens the codec when the
 * size or requested bitrate has changed, copies the planes into the codec's image, and passes each
 * compressed frame to SendFrame for splitting. The codec context and the image live and die
 * together, and m_open tells whether both exist. The frame counter is both the codec's
 * presentation time and the frame number in the packets, and it carries on across a re-open.
 */
#include "video_encoder_vpx.h"

#include <algorithm>
#include <cstring>

#include "ktreport.h"
#include "ktticks.h"
#include "rtsp_server.h"

namespace {

void PutBE16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void PutBE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
// Writes the lowest `bytes` bytes and drops the rest, so a 2-byte field wraps: 65537 goes out as
// 1, 0.
void PutLE(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The bits start at 2 because bit 0 of the same flags byte marks the last fragment. An angle
// outside the three cases is sent as unrotated.
uint32_t RotationBit(int rotation) {
  switch (rotation) {
    case 90: return 2;
    case 180: return 4;
    case 270: return 8;
    default: return 0;
  }
}

// Copies `rows` rows of `width` bytes between planes of different line sizes; one flat
// copy when both are packed alike.
void CopyPlane(uint8_t* to, int toStride, const uint8_t* from, int fromStride, int width, int rows) {
  if (toStride == fromStride && toStride == width) {
    std::memcpy(to, from, static_cast<size_t>(width) * static_cast<size_t>(rows));
    return;
  }
  for (int row = 0; row < rows; ++row) {
    std::memcpy(to + static_cast<ptrdiff_t>(row) * toStride, from + static_cast<ptrdiff_t>(row) * fromStride,
                static_cast<size_t>(width));
  }
}

}  // namespace

// No codec is opened here, since the frame size is unknown until the first Encode.
CVideoEncoderVPX::CVideoEncoderVPX(CRTSPServer* server, uint32_t kbps)
    : m_server(server), m_startTick(GetTickCount()), m_currentKbps(kbps), m_requestedKbps(kbps) {}

CVideoEncoderVPX::~CVideoEncoderVPX() { Close(); }

CVideoEncoder* CVideoEncoderVPX::Make(CRTSPServer* server, uint32_t kbps) { return new CVideoEncoderVPX(server, kbps); }

vpx_codec_err_t CVideoEncoderVPX::InitCodec(vpx_codec_ctx_t* context, const vpx_codec_enc_cfg_t* config) {
  return vpx_codec_enc_init(context, vpx_codec_vp8_cx(), config, 0);
}

// Does nothing when the codec is not open, so Encode and the destructor can both call it without a
// double release.
void CVideoEncoderVPX::Close() {
  if (!m_open) return;
  vpx_codec_destroy(&m_context);
  vpx_img_free(&m_image);
  m_open = false;
}

bool CVideoEncoderVPX::Open(int width, int height) {
  vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &m_config, 0);
  LogInfo("default br = %d kf_min = %d kf_max = %d lag = %d", m_config.rc_target_bitrate, m_config.kf_min_dist,
          m_config.kf_max_dist, m_config.g_lag_in_frames);
  m_config.g_w = static_cast<unsigned>(width);
  m_config.g_h = static_cast<unsigned>(height);
  m_config.kf_mode = VPX_KF_AUTO;
  m_config.kf_max_dist = 300;
  // The requested rate (the client's, stepped by its reports) below the wide size; from it
  // on a fixed target, so a step there only re-opens the stream with a key frame.
  m_config.rc_target_bitrate = m_currentKbps;
  m_config.g_pass = VPX_RC_ONE_PASS;
  m_config.g_error_resilient = 1;
  m_config.g_timebase.num = 1;
  // With this time base and a duration of 1 per frame, rate control reckons with 30 frames a
  // second, whatever pace the camera keeps.
  m_config.g_timebase.den = 30;
  m_config.rc_end_usage = VPX_CBR;
  m_config.rc_undershoot_pct = 95;
  // No lookahead: a frame's output is available right after its own encode call, so it can be sent
  // with that frame's timestamp and rotation.
  m_config.g_lag_in_frames = 0;
  if (width >= kWideWidth) {
    m_config.kf_max_dist = 1000;
    m_config.rc_target_bitrate = kWideKbps;
  }
  std::memset(&m_context, 0, sizeof m_context);
  const vpx_codec_err_t error = InitCodec(&m_context, &m_config);
  if (error != VPX_CODEC_OK) {
    LogInfo("ERROR: Could not init encoder (%d)", static_cast<int>(error));
    return false;
  }
  // An alignment of 1 asks for no row padding, which lets CopyPlane take its single-copy path for
  // packed input.
  if (vpx_img_alloc(&m_image, VPX_IMG_FMT_YV12, static_cast<unsigned>(width), static_cast<unsigned>(height), 1) ==
      nullptr) {
    LogInfo("ERROR: Could not alloc image");
    // m_open is still false here, so Close would skip the context; it has to be destroyed on the
    // spot.
    vpx_codec_destroy(&m_context);
    return false;
  }
  LogInfo("CTX Created OK");
  LogInfo("IMG Created OK (%d,%d,%d) planes", m_image.stride[VPX_PLANE_Y], m_image.stride[VPX_PLANE_U],
          m_image.stride[VPX_PLANE_V]);
  m_startTick = GetTickCount();
  m_width = width;
  m_height = height;
  m_open = true;
  return true;
}

// Expects a frame that Encode has checked and an image of the same size. Row counts come from the
// frame height; planeHeight is not read.
void CVideoEncoderVPX::CopyPlanes(const CameraFrameRecord& frame) {
  const int w = frame.width;
  const int h = frame.height;
  const int lineY = frame.lineSize[0] > 0 ? frame.lineSize[0] : w;
  const int lineU = frame.lineSize[1] > 0 ? frame.lineSize[1] : w / 2;
  const int lineV = frame.lineSize[2] > 0 ? frame.lineSize[2] : w / 2;
  CopyPlane(m_image.planes[VPX_PLANE_Y], m_image.stride[VPX_PLANE_Y], frame.y, lineY, w, h);
  // The record's U goes to the image's V and its V to U; receivers swap them back.
  CopyPlane(m_image.planes[VPX_PLANE_V], m_image.stride[VPX_PLANE_V], frame.u, lineU, w / 2, h / 2);
  CopyPlane(m_image.planes[VPX_PLANE_U], m_image.stride[VPX_PLANE_U], frame.v, lineV, w / 2, h / 2);
}

int CVideoEncoderVPX::Encode(const CameraFrameRecord& frame) {
  const int width = frame.width;
  const int height = frame.height;
  // libvpx's 4:2:0 image and the plane copies need even sizes and real planes.
  if (width <= 0 || height <= 0 || (width & 1) != 0 || (height & 1) != 0 || width > kMaxWidth ||
      height > kMaxHeight || frame.y == nullptr || frame.u == nullptr || frame.v == nullptr ||
      (frame.lineSize[0] != 0 && frame.lineSize[0] < width) ||
      (frame.lineSize[1] != 0 && frame.lineSize[1] < width / 2) ||
      (frame.lineSize[2] != 0 && frame.lineSize[2] < width / 2)) {
    LogError("WARN: camera frame of %d x %d refused by the encoder", width, height);
    return 0;
  }
  // A new bitrate is applied by closing and opening again, just like a new size, so the receiver
  // gets a fresh stream beginning with a key frame.
  if (m_open && (width != m_width || height != m_height || m_requestedKbps != m_currentKbps)) {
    m_currentKbps = m_requestedKbps;
    Close();
  }
  if (!m_open) {
    m_currentKbps = m_requestedKbps;
    if (!Open(width, height)) return 0;
  }
  // Read after Open, which restarts the clock: timestamps are milliseconds since the latest open
  // and begin again near 0 after a re-open.
  const uint32_t timestamp = ElapsedMs(m_startTick);
  CopyPlanes(frame);
  if (vpx_codec_encode(&m_context, &m_image, m_frameCounter, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    LogError("ERROR Encoding");
    return 0;
  }
  vpx_codec_iter_t iterator = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&m_context, &iterator)) {
    // The codec can also return packets that hold no picture data, such as statistics; these are
    // not sent.
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    SendFrame(static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz, timestamp,
              frame.rotation);
  }
  return 1;
}

// Splits one compressed frame into packets built in the shared m_packet buffer. Bytes 0 to 11
// follow the RTP fixed header in big-endian order; the fields after them are little-endian: frame
// number, fragment length, offset in the frame, flags.
void CVideoEncoderVPX::SendFrame(const uint8_t* bytes, size_t length, uint32_t timestamp, int rotation) {
  m_packet[0] = 0x80;
  m_packet[1] = kPayloadType;
  PutBE16(m_packet + 2, 0);
  PutBE32(m_packet + 4, timestamp);
  PutBE32(m_packet + 8, kSSRC);
  PutLE(m_packet + 12, m_frameCounter, 2);
  std::memset(m_packet + 21, 0, 3);
  const uint32_t rotationBit = RotationBit(rotation);
  size_t sent = 0;
  while (sent < length) {
    const size_t fragment = std::min<size_t>(kFragmentBytes, length - sent);
    // The last fragment of a frame rotated by 90 degrees gets 1 | 2 = 3, its earlier ones 2. A
    // frame that fits one packet has the last-fragment bit set at once.
    const uint32_t flags = (sent + fragment == length ? 1u : 0u) | rotationBit;
    PutLE(m_packet + 14, static_cast<uint32_t>(fragment), 2);
    PutLE(m_packet + 16, static_cast<uint32_t>(sent), 4);
    m_packet[20] = static_cast<uint8_t>(flags);
    std::memcpy(m_packet + kHeaderBytes, bytes + sent, fragment);
    if (m_server != nullptr) {
      m_server->SendVideoSequenced(m_packet, kHeaderBytes + static_cast<int>(fragment), timestamp, 2);
    }
    sent += fragment;
  }
  // Advances once per frame, not per fragment, so all fragments of a frame share a number and the
  // next encode call gets a later presentation time.
  ++m_frameCounter;
}
