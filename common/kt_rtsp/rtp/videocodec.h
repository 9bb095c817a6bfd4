#pragma once
// The codec kind of a video stream: one small integer used by the stream profile, the
// decoders and the camera view's session dispatch.

enum VideoCodecKind : int {
  kVideoCodecNone = 0,   // no stream: the session thread stops
  kVideoCodecMJPEG = 1,  // MJPEG over RTP (JPEG pictures)
  kVideoCodecH264 = 2,
  kVideoCodecVP8 = 3,    // the panel media server's own fragment format
  kVideoCodecH265 = 9,
};
