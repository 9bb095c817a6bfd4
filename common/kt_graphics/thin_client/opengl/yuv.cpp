/*
 * Keeps the newest video frame and turns it into textures, draws on screen or a JPEG snapshot.
 * SetFrame either copies the planes or holds on to the decoder's, and Keep swaps the result in
 * under m_lock and marks it pending. UpdateGL later takes references under that lock, uploads
 * without it, and notes in the m_uploaded fields what the textures now hold. Draw and DrawFitted
 * work from the textures and those fields, because m_frame may already be a newer picture. GL work
 * needs the context current, while EncodeSnapshot reads the held planes in memory and needs no GL.
 */
#include "yuv.h"

#include <GL/glew.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "gl_calls.h"
#include "gl_name_queue.h"
#include "ktreport.h"
#include "shader_set.h"
#include "shader_yuv.h"
#include "ui_thread.h"

namespace {

// Rounds up to a multiple by integer division: 641 to a multiple of 32 is 672 / 32 * 32 = 672,
// while 640 stays 640. Meant for values of zero and up.
int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// Texture names can be deleted only where the context is current, so other threads queue the name
// instead. Setting it to -1 makes a second call do nothing.
void DeleteTexture(int* texture) {
  if (*texture == -1) return;
  if (IsUIThread()) {
    const unsigned name = static_cast<unsigned>(*texture);
    GLDeleteTextures(1, &name);
  } else {
    QueueGLTextureDelete(*texture);
  }
  *texture = -1;
}

// Creates the texture when it is -1 (linear, clamp to edge) or refills it from `pixels`,
// rows `rowLength` texels apart, of which `columns` are the picture's; texture columns past
// them repeat its last column, so linear filtering at the right edge never mixes in padding.
void UploadPlane(int* texture, GLenum format, int width, int height, const uint8_t* pixels,
                 int rowLength, int columns) {
  if (columns > width) columns = width;
  // Row length counts texels, not bytes, so a luminance-alpha caller passes half its byte stride.
  // The setting stays changed on return; UpdateGL puts the old one back.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  if (*texture == -1) {
    const unsigned name = GLGenTexture();
    // The texture stays -1 on failure, so a later upload tries to create it again.
    if (name == 0) return;
    *texture = static_cast<int>(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The source rows may end at the picture: read no further than its columns.
    GLTexImage2D(static_cast<int>(format), width, height, format, columns == width ? pixels : nullptr);
    // Here the storage was created without data, and the picture's columns are filled in
    // separately.
    if (columns < width) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, columns, height, format, GL_UNSIGNED_BYTE, pixels);
    }
  } else {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(*texture));
    // Refilling relies on the texture already having this width and height; UpdateGL deletes the
    // textures whenever the size changes.
    GLTexSubImage2D(columns, height, format, pixels);
  }
  if (columns < width) {
    // Skipping columns - 1 texels makes the one-texel-wide uploads below read the last picture
    // column of each row. For a 641-column picture in a 642-wide texture, column 641 is filled
    // from column 640.
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, columns - 1);
    for (int x = columns; x < width; ++x) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, x, 0, 1, height, format, GL_UNSIGNED_BYTE, pixels);
    }
    // Without this reset the next plane would be read from a shifted start.
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

// ---- CYUVBuffer ----------------------------------------------------------------------------

CYUVBuffer::~CYUVBuffer() {
  for (uint8_t* block : m_blocks) delete[] block;
}

bool CYUVBuffer::Allocate(int width, int height) {
  // A repeated size keeps the blocks together with their old contents; they are not cleared again.
  if (width == m_width && height == m_height && m_blocks[0] != nullptr) return true;
  // The old blocks go before the new size is checked, so a refused size or a failed allocation
  // leaves the buffer empty rather than at its former size. Plane pointers taken from m_frame
  // earlier are then dangling.
  for (uint8_t*& block : m_blocks) {
    delete[] block;
    block = nullptr;
  }
  m_width = 0;
  m_height = 0;
  m_frame.planes[0] = m_frame.planes[1] = m_frame.planes[2] = nullptr;
  if (width < 1 || width > 16384 || height < 1 || height > 16384) return false;
  // Both sizes include 32 spare luma rows below the picture. For 1920x1080 the luma block is 1920
  // * 1112 = 2135040 bytes and each chroma block 960 * 1112 / 2 = 533760.
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height + 32);
  const size_t chroma = static_cast<size_t>(width / 2) * static_cast<size_t>(height + 32) / 2;
  // The trailing parentheses zero the bytes, and nothrow turns a failed allocation into a null
  // that is checked below.
  m_blocks[0] = new (std::nothrow) uint8_t[luma]();
  m_blocks[1] = new (std::nothrow) uint8_t[chroma]();
  m_blocks[2] = new (std::nothrow) uint8_t[chroma]();
  // Either the three blocks exist or none does, so testing m_blocks[0] is enough at the next call.
  if (m_blocks[0] == nullptr || m_blocks[1] == nullptr || m_blocks[2] == nullptr) {
    for (uint8_t*& block : m_blocks) {
      delete[] block;
      block = nullptr;
    }
    return false;
  }
  // m_frame merely points into the blocks; m_blocks remains the owner.
  for (int i = 0; i < 3; ++i) m_frame.planes[i] = m_blocks[i];
  m_frame.strides[0] = width;
  m_frame.strides[1] = width / 2;
  m_frame.strides[2] = width / 2;
  m_width = width;
  m_height = height;
  return true;
}

// Averages chroma of another layout down to one sample per 2x2 luma pixels. The luma positions of
// a block are mapped to source samples by the shifts: with shifts 1 and 0, output (3, 5) covers
// luma columns 6 and 7, both sample 3, in rows 10 and 11, so two rows are averaged. With shifts 1
// and 1 the four reads hit the same sample and the value passes unchanged.
void ReduceChromaTo420(const uint8_t* source, int sourceStride, int chromaShiftX,
                       int chromaShiftY, int width, int height, uint8_t* out, int outStride) {
  const int outWidth = (width + 1) / 2;
  const int outHeight = (height + 1) / 2;
  for (int y = 0; y < outHeight; ++y) {
    uint8_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(outStride);
    // No chroma plane means a grey picture, and 128 is the neutral chroma value.
    if (source == nullptr) {
      std::memset(row, 128, static_cast<size_t>(outWidth));
      continue;
    }
    const int ly0 = 2 * y;
    // With an odd height the last block has a single luma row, which is used twice so that no row
    // past the picture is read.
    const int ly1 = ly0 + 1 < height ? ly0 + 1 : ly0;
    const uint8_t* r0 = source + static_cast<size_t>(ly0 >> chromaShiftY) * sourceStride;
    const uint8_t* r1 = source + static_cast<size_t>(ly1 >> chromaShiftY) * sourceStride;
    for (int x = 0; x < outWidth; ++x) {
      const int lx0 = 2 * x;
      // The same holds for an odd width: at width 5, output column 2 reads luma column 4 twice.
      const int lx1 = lx0 + 1 < width ? lx0 + 1 : lx0;
      const int c0 = lx0 >> chromaShiftX;
      const int c1 = lx1 >> chromaShiftX;
      const int sum = r0[c0] + r0[c1] + r1[c0] + r1[c1];
      // Adding 2 rounds to nearest: samples 10, 10, 11 and 11 sum to 42 and give 11.
      row[x] = static_cast<uint8_t>((sum + 2) / 4);
    }
  }
}

// ---- CYUVDIB -------------------------------------------------------------------------------

CYUVDIB::CYUVDIB(int chromaMode) : m_chromaMode(chromaMode) {
  // A real luma pitch is at least 2, so this size differs from that of any frame and the first
  // upload takes the size-change path in UpdateGL.
  m_textureWidth = 1;
  m_textureHeight = 1;
}

CYUVDIB::~CYUVDIB() {
  DeleteTextures();
  DropQuad();
}

void CYUVDIB::DeleteTextures() {
  DeleteTexture(&m_texY);
  DeleteTexture(&m_texU);
  DeleteTexture(&m_texV);
  DeleteTexture(&m_texUV);
}

// The buffer is queued for deletion rather than deleted here, and -1 makes the next DrawFitted
// build a new quad.
void CYUVDIB::DropQuad() {
  QueueGLBufferDelete(m_quadBuffer);
  m_quadBuffer = -1;
}

// Owns the bytes of a copied frame. The vectors keep their capacity, so a recycled block takes
// another frame of the same size without allocating.
struct CYUVDIB::FrameCopy {
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;  // semi-planar: the interleaved chroma pairs
  std::vector<uint8_t> v;
};

// Checks what the later copies and uploads rely on: a size within the limits, three planes, and
// strides that cover the picture. An odd width needs the extra chroma column, so 641 asks for
// chroma strides of at least 321. Input is three separate planes even in semi-planar mode, where
// CopyFrame interleaves them.
bool CYUVDIB::Acceptable(const CVideoFrameInfo* frame) const {
  if (frame == nullptr) return false;
  const int width = frame->width;
  const int height = frame->height;
  if (width < 1 || width > kMaxWidth) {
    ReportAssertion(__FILE__, __LINE__, 1);
    LogError("CYUVDIB: frame width %d refused", width);
    return false;
  }
  if (height < 1 || height > kMaxHeight) {
    ReportAssertion(__FILE__, __LINE__, 1);
    LogError("CYUVDIB: frame height %d refused", height);
    return false;
  }
  const int chromaWidth = (width + 1) / 2;
  if (frame->planes[0] == nullptr || frame->planes[1] == nullptr ||
      frame->planes[2] == nullptr || frame->strides[0] < width ||
      frame->strides[1] < chromaWidth || frame->strides[2] < chromaWidth) {
    LogError("CYUVDIB: frame %dx%d with planes that cannot hold it dropped", width, height);
    return false;
  }
  return true;
}

void CYUVDIB::SetFrame(const CVideoFrameInfo* frame) {
  if (!Acceptable(frame)) return;
  CopyFrame(frame);
}

void CYUVDIB::SetFrame(const CVideoFrameInfo* frame, PlanesHold hold) {
  if (!Acceptable(frame)) return;
  // Semi-planar textures need interleaved chroma, which the decoder's planes do not have, so that
  // mode copies. So does a frame without a hold, since nothing would keep its planes alive after
  // this call.
  if (m_chromaMode == kSemiPlanar || hold == nullptr) {
    CopyFrame(frame);
    return;
  }
  HeldFrame held;
  for (int i = 0; i < 3; ++i) {
    held.planes[i] = frame->planes[i];
    held.strides[i] = frame->strides[i];
  }
  held.width = frame->width;
  held.height = frame->height;
  held.crop[0] = frame->cropLeft;
  held.crop[1] = frame->cropRight;
  held.crop[2] = frame->cropTop;
  held.crop[3] = frame->cropBottom;
  held.hold = std::move(hold);
  // The null copy also tells UpdateGL that the rows may end at the picture, without padding
  // columns.
  Keep(std::move(held), nullptr);
}

void CYUVDIB::CopyFrame(const CVideoFrameInfo* frame) {
  const int width = frame->width;
  const int height = frame->height;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  // A block no upload reads any more, so the copy runs without the lock.
  std::shared_ptr<FrameCopy> copy;
  {
    // Moving the spare out leaves m_spare null, so no other call can pick up the block while it is
    // being written.
    CKTLock lock(&m_lock);
    copy = std::move(m_spare);
  }
  if (copy == nullptr) copy = std::make_shared<FrameCopy>();
  // Copies use their own pitches, whatever the decoder's strides, so every plane is read
  // with its own stride and the textures hold exactly the picture.
  const bool semi = m_chromaMode == kSemiPlanar;
  // For width 641 the semi-planar pitch is 672 for both planes, the chroma row being 336 pairs of
  // two bytes. Planar mode gives 642 for luma and 321 for chroma.
  const int pitchY = semi ? RoundUp(width, 32) : RoundUp(width, 2);
  const int pitchC = semi ? pitchY : pitchY / 2;
  copy->y.resize(static_cast<size_t>(pitchY) * static_cast<size_t>(height));
  const size_t chromaBytes = static_cast<size_t>(pitchC) * static_cast<size_t>(chromaHeight);
  copy->u.resize(chromaBytes);
  copy->v.resize(semi ? 0 : chromaBytes);
  // Columns past the picture repeat its last sample, so linear filtering at the right edge
  // never mixes in padding.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &copy->y[static_cast<size_t>(y) * pitchY];
    std::memcpy(row, frame->planes[0] + static_cast<size_t>(y) * frame->strides[0],
                static_cast<size_t>(width));
    // Fills nothing when the width is already a multiple of the pitch step.
    std::memset(row + width, row[width - 1], static_cast<size_t>(pitchY - width));
  }
  for (int y = 0; y < chromaHeight; ++y) {
    const uint8_t* u = frame->planes[1] + static_cast<size_t>(y) * frame->strides[1];
    const uint8_t* v = frame->planes[2] + static_cast<size_t>(y) * frame->strides[2];
    if (semi) {
      uint8_t* row = &copy->u[static_cast<size_t>(y) * pitchC];
      // Pairs run to the full pitch; those past the picture take the last real chroma sample.
      for (int x = 0; x < pitchC / 2; ++x) {
        const int from = x < chromaWidth ? x : chromaWidth - 1;
        row[2 * x] = u[from];
        row[2 * x + 1] = v[from];
      }
    } else {
      // The planar pitch is exactly chromaWidth, so these rows have no padding to fill.
      std::memcpy(&copy->u[static_cast<size_t>(y) * pitchC], u, static_cast<size_t>(chromaWidth));
      std::memcpy(&copy->v[static_cast<size_t>(y) * pitchC], v, static_cast<size_t>(chromaWidth));
    }
  }
  HeldFrame held;
  // These pointers lead into the vectors of copy. They stay valid because Keep stores the shared
  // pointer beside the frame, and the vectors are not resized until the block has come back as the
  // spare.
  held.planes[0] = copy->y.data();
  held.planes[1] = copy->u.data();
  held.planes[2] = semi ? nullptr : copy->v.data();
  held.strides[0] = pitchY;
  held.strides[1] = pitchC;
  held.strides[2] = semi ? 0 : pitchC;
  held.width = width;
  held.height = height;
  held.crop[0] = frame->cropLeft;
  held.crop[1] = frame->cropRight;
  held.crop[2] = frame->cropTop;
  held.crop[3] = frame->cropBottom;
  Keep(std::move(held), copy);
}

// Makes the frame the current one. A frame that replaces another before UpdateGL has run simply
// takes its place, and the earlier one is not uploaded.
void CYUVDIB::Keep(HeldFrame frame, const std::shared_ptr<FrameCopy>& copy) {
  // What the replaced frame held is let go outside the lock (a decoder's release may take
  // its own locks).
  PlanesHold oldHold;
  // Both old holders are declared before the lock: locals are destroyed in reverse order, so the
  // mutex is free by the time they let go.
  std::shared_ptr<FrameCopy> oldCopy;
  CKTLock lock(&m_lock);
  oldHold = std::move(m_frame.hold);
  oldCopy = std::move(m_copy);
  m_frame = std::move(frame);
  m_copy = copy;
  m_pictureWidth = m_frame.width;
  m_pictureHeight = m_frame.height;
  const bool semi = m_chromaMode == kSemiPlanar;
  // Describes the newest frame, for EncodeSnapshot. UpdateGL works out its pitch again from the
  // frame it took, as this one may have moved on by then.
  m_pitchY = semi ? RoundUp(m_frame.width, 32) : RoundUp(m_frame.width, 2);
  m_pitchC = semi ? m_pitchY : m_pitchY / 2;
  // Only uploads take references to a copy, and only under the lock: a count of one means
  // none reads it, so the next copy can be written into it.
  if (oldCopy != nullptr && oldCopy.use_count() == 1) m_spare = std::move(oldCopy);
  m_pending = true;
}

void CYUVDIB::UpdateGL() {
  HeldFrame frame;
  std::shared_ptr<FrameCopy> copy;
  {
    CKTLock lock(&m_lock);
    if (m_pictureWidth <= 0 || m_pictureHeight <= 0 || !m_pending) return;
    // Cleared while the references are taken, so a frame arriving during the upload sets it again
    // and is picked up by the next call.
    m_pending = false;
    frame = m_frame;
    copy = m_copy;
  }
  // The references taken above keep the planes whole while they are read here, whatever
  // frame replaces them meanwhile.
  const bool semi = m_chromaMode == kSemiPlanar;
  const int width = frame.width;
  const int height = frame.height;
  const int chromaHeight = (height + 1) / 2;
  const int pitchY = semi ? RoundUp(width, 32) : RoundUp(width, 2);
  // A copy already holds the padding columns; a decoder's planes hold the picture only.
  const int lumaColumns = copy != nullptr ? pitchY : width;
  // Compares the pitch, not the picture width: semi-planar widths 641 and 650 both give 672 and
  // keep their textures.
  if (pitchY != m_textureWidth || height != m_textureHeight) {
    DeleteTextures();
    // The fitted quad's texture extent was worked out for the old size.
    DropQuad();
    m_textureWidth = pitchY;
    m_textureHeight = height;
  }
  GLint previousAlignment = 4;
  GLint previousRowLength = 0;
  GLint previousSkipPixels = 0;
  GLint previousTexture = 0;
  // The unpack settings and the 2D binding are shared context state, so they are saved here and
  // restored after the uploads.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &previousSkipPixels);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  // Planes are packed by the byte. With the default alignment of 4, rows of 321 bytes would be
  // read 324 bytes apart and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  if (semi) {
    // A texel here is a two-byte pair, so the byte stride is halved: 672 bytes are 336 texels.
    UploadPlane(&m_texUV, GL_LUMINANCE_ALPHA, pitchY / 2, chromaHeight, frame.planes[1],
                frame.strides[1] / 2, pitchY / 2);
  } else {
    // Half the even pitch equals the rounded-up chroma width, so in planar mode only luma can need
    // a padding column.
    const int chromaWidth = pitchY / 2;
    UploadPlane(&m_texU, GL_LUMINANCE, chromaWidth, chromaHeight, frame.planes[1],
                frame.strides[1], chromaWidth);
    UploadPlane(&m_texV, GL_LUMINANCE, chromaWidth, chromaHeight, frame.planes[2],
                frame.strides[2], chromaWidth);
  }
  UploadPlane(&m_texY, GL_LUMINANCE, pitchY, height, frame.planes[0], frame.strides[0],
              lumaColumns);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
  glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, previousSkipPixels);
  // From here on these fields describe the textures; DrawFitted uses them instead of m_frame,
  // which another thread may have replaced.
  m_uploadedPitch = pitchY;
  m_uploadedWidth = width;
  m_uploadedHeight = height;
  std::memcpy(m_uploadedCrop, frame.crop, sizeof(m_uploadedCrop));
  ++m_uploads;
  // The copy is let go under the lock: Keep reuses a block whose count it reads as one
  // under the same lock, and only the lock orders these reads before that reuse's writes
  // (the count itself is read without ordering).
  CKTLock lock(&m_lock);
  // frame was declared before this lock and so is destroyed after it, which lets a decoder's hold
  // go with the mutex released.
  copy.reset();
}

// Gives the size of the newest frame kept, which may not have reached the textures yet.
void CYUVDIB::GetSize(int* width, int* height) {
  CKTLock lock(&m_lock);
  *width = m_pictureWidth;
  *height = m_pictureHeight;
}

// Draws triangles from the caller's own buffer, whose texture coordinates must suit the padded
// texture width. The result is 0 when nothing has been uploaded or there is no shader; 1 says that
// the draw was passed on, not that pixels changed.
int CYUVDIB::Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                  int vertexCount, int flags) {
  if (m_texY == -1) return 0;
  CShaderYUV422* shader = ShaderYUV422();
  if (shader == nullptr) return 0;
  if (m_chromaMode == kSemiPlanar) {
    shader->DrawSemiPlanar(pass, matrix, alpha, buffer, m_texY, m_texUV, 0, GL_TRIANGLES,
                           vertexCount, flags);
  } else {
    shader->DrawPlanar(pass, matrix, alpha, buffer, m_texY, m_texU, m_texV, GL_TRIANGLES,
                       vertexCount, flags);
  }
  return 1;
}

// Places the picture's corners on the target in strip order: left top, left bottom, right top,
// right bottom. The mirror modes change the positions and leave the texture coordinates alone. In
// mode 3, for example, the picture's left top corner lands at the right top of the target, a
// clockwise quarter turn.
void CYUVDIB::BuildQuad(const CKTRect& target, int mirror, float uL, float vT, float uR, float vB,
                        int zoom, int panX, int panY, int rotation, float vertices[4][5]) {
  const float L = static_cast<float>(target.x);
  const float T = static_cast<float>(target.y);
  // The sum is made in 64 bits, as x + width could overflow an int.
  const float R = static_cast<float>(int64_t{target.x} + target.width);
  const float B = static_cast<float>(int64_t{target.y} + target.height);
  float positions[4][2];
  switch (mirror) {
    case 2: {  // turned by 180 degrees
      const float p[4][2] = {{R, B}, {R, T}, {L, B}, {L, T}};
      std::memcpy(positions, p, sizeof(p));
      break;
    }
    case 3: {  // turned 90 degrees clockwise
      const float p[4][2] = {{R, T}, {L, T}, {R, B}, {L, B}};
      std::memcpy(positions, p, sizeof(p));
      break;
    }
    case 4: {  // turned 90 degrees counter-clockwise
      const float p[4][2] = {{L, B}, {R, B}, {L, T}, {R, T}};
      std::memcpy(positions, p, sizeof(p));
      break;
    }
    case 5: {  // mirrored left to right
      const float p[4][2] = {{R, T}, {R, B}, {L, T}, {L, B}};
      std::memcpy(positions, p, sizeof(p));
      break;
    }
    default: {
      const float p[4][2] = {{L, T}, {L, B}, {R, T}, {R, B}};
      std::memcpy(positions, p, sizeof(p));
      break;
    }
  }
  CRenderObject::FillQuad(positions, uL, vT, uR, vB, zoom, panX, panY, rotation, vertices);
}

int CYUVDIB::DrawFitted(const CFitRecord* fit) {
  if (m_texY == -1 || fit == nullptr || fit->options == nullptr) return 0;
  const CFitViewOptions& options = *fit->options;
  // kMirrorKeep reuses the mode of the previous fitted draw, and so does not cause a rebuild by
  // itself.
  const int mirror = fit->mirror == kMirrorKeep ? m_lastMirror : fit->mirror;
  int width;
  int height;
  int margins[4];
  // The frame the textures hold, not one that waits for its upload.
  width = m_uploadedWidth;
  height = m_uploadedHeight;
  std::memcpy(margins, m_uploadedCrop, sizeof(margins));
  // Mind the two orders: window runs left, top, right, bottom, while margins runs left, right,
  // top, bottom.
  const int window[4] = {options.cropLeft, options.cropTop, options.cropRight, options.cropBottom};
  ApplyCrop(&margins[0], &margins[1], &margins[2], &margins[3], width, height, window);
  const bool sameTarget = fit->target.x == m_lastTarget.x && fit->target.y == m_lastTarget.y &&
                          fit->target.width == m_lastTarget.width &&
                          fit->target.height == m_lastTarget.height;
  const bool cropChanged = std::memcmp(margins, m_lastMargins, sizeof(margins)) != 0;
  // The quad is kept across draws and rebuilt when the target, mirror mode or crop differs from
  // the last draw or m_changed is set. The comparison has to come before the m_last fields are
  // overwritten below.
  if (m_quadBuffer != -1 && (!sameTarget || mirror != m_lastMirror || cropChanged || m_changed)) {
    if (cropChanged) {
      LogInfo("Crop Changed %d %d %d %d\n", margins[0], margins[1], margins[2], margins[3]);
    }
    DropQuad();
  }
  m_lastTarget = fit->target;
  m_lastMirror = mirror;
  std::memcpy(m_lastMargins, margins, sizeof(margins));
  if (m_quadBuffer == -1) {
    // Both u extents divide by the width of the Y texture they address (the luma pitch).
    const int textureWidth = m_uploadedPitch;
    const int textureHeight = m_textureHeight;
    if (textureWidth < 1 || textureHeight < 1) {
      ReportAssertion(__FILE__, __LINE__, 1);
      return 0;
    }
    // The divisor is the padded texture width, so the right edge stops at the picture. A
    // semi-planar frame 641 wide without margins gives uR = 641 / 672, about 0.954, which leaves
    // the padding columns out.
    const float uL = static_cast<float>(margins[0]) / static_cast<float>(textureWidth);
    const float uR = static_cast<float>(width - margins[1]) / static_cast<float>(textureWidth);
    const float vT = static_cast<float>(margins[2]) / static_cast<float>(textureHeight);
    const float vB = static_cast<float>(height - margins[3]) / static_cast<float>(textureHeight);
    BuildQuad(fit->target, mirror, uL, vT, uR, vB, m_zoom, m_panX, m_panY, m_rotation, m_quad);
    m_changed = false;
    m_quadBuffer = UploadQuad(m_quad);
    // m_changed is already cleared here, but the quad id is still -1, so the next draw builds the
    // quad again.
    if (m_quadBuffer == -1) return 0;
    LogInfo("Vtx Buf Created %d %d %dx%d %.3fx%.3f\n", fit->target.x, fit->target.y,
            fit->target.width, fit->target.height, static_cast<double>(uR - uL),
            static_cast<double>(vB - vT));
  }
  CShaderYUV422* shader = ShaderYUV422();
  if (shader == nullptr) return 0;
  if (m_chromaMode == kSemiPlanar) {
    // yuvWord goes in as the obscure level, which has an effect in semi-planar mode alone.
    shader->DrawSemiPlanar(fit->pass, fit->matrix, options.alpha, m_quadBuffer, m_texY, m_texUV,
                           options.yuvWord, GL_TRIANGLE_STRIP, 4, 0);
  } else {
    shader->DrawPlanar(fit->pass, fit->matrix, options.alpha, m_quadBuffer, m_texY, m_texU,
                       m_texV, GL_TRIANGLE_STRIP, 4, 0);
  }
  return 1;
}

// Forgets the GL names without deleting them: in a new context the same numbers could belong to
// other objects.
void CYUVDIB::ForgetGL() {
  m_texY = m_texU = m_texV = m_texUV = -1;
  m_quadBuffer = -1;
  // The next upload starts from nothing, so a frame that is still held uploads again.
  CKTLock lock(&m_lock);
  // Has an effect only if a frame was kept. Its planes are still in memory, so the next UpdateGL
  // can rebuild the textures without a new frame.
  if (m_frame.planes[0] != nullptr) m_pending = true;
  m_textureWidth = 1;
  m_textureHeight = 1;
}

namespace {

// base must stay the first member, because SnapshotErrorExit casts the jpeg_error_mgr pointer back
// to this struct.
struct SnapshotError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// The library's own error_exit ends the process. This one jumps back to the setjmp in
// EncodeSnapshot and must not return, as libjpeg does not expect to go on after it.
void SnapshotErrorExit(j_common_ptr info) {
  longjmp(reinterpret_cast<SnapshotError*>(info->err)->jump, 1);
}

// Drops the library's warnings and trace messages, which would otherwise go to stderr.
void SnapshotSilent(j_common_ptr, int) {}

}  // namespace

// Encodes the newest frame, uploaded or not, as a JPEG and hands the buffer to the caller. The
// answer is null for a format other than 2, with no frame kept, or on failure.
CDataBuffer* CYUVDIB::EncodeSnapshot(int format) {
  if (format != 2) return nullptr;
  // Held for the whole encoding, so the planes cannot be replaced meanwhile; a thread in Keep
  // waits that long.
  CKTLock lock(&m_lock);
  if (m_frame.planes[0] == nullptr || m_pictureHeight < 1) return nullptr;
  const bool semi = m_chromaMode == kSemiPlanar;
  // The image is as wide as the luma pitch, so a semi-planar picture 641 wide is written 672 wide,
  // with the last column repeated.
  const int width = m_pitchY;
  const int pictureWidth = m_frame.width;
  const int height = m_pictureHeight;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  // Raw input covers whole blocks: rows padded to 16 luma / 8 chroma samples by repeating
  // the last one, and rows past the picture repeat its last row.
  const int lumaRowBytes = RoundUp(width, 16);
  const int chromaRowBytes = lumaRowBytes / 2;
  std::vector<uint8_t> lumaRows(static_cast<size_t>(lumaRowBytes) * 16);
  std::vector<uint8_t> chromaRows(static_cast<size_t>(chromaRowBytes) * 8 * 2);
  JSAMPROW lumaPointers[16];
  JSAMPROW uPointers[8];
  JSAMPROW vPointers[8];
  // One list of row pointers per component; the loop below points them at the scratch rows for
  // each band.
  JSAMPARRAY planes[3] = {lumaPointers, uPointers, vPointers};

  jpeg_compress_struct info;
  SnapshotError error;
  info.err = jpeg_std_error(&error.base);
  // Set before jpeg_create_compress, which can itself report an error.
  error.base.error_exit = SnapshotErrorExit;
  error.base.emit_message = SnapshotSilent;
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    free(output);
    LogError("CYUVDIB: snapshot encoding failed");
    return nullptr;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &output, &outputSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  // The defaults depend on in_color_space, so that has to be set first.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, JCS_YCbCr);
  // Two luma samples per chroma sample in both directions match the planes as they are kept, and
  // make a band 16 luma rows with 8 chroma rows.
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 2;
  info.comp_info[1].h_samp_factor = 1;
  info.comp_info[1].v_samp_factor = 1;
  info.comp_info[2].h_samp_factor = 1;
  info.comp_info[2].v_samp_factor = 1;
  jpeg_set_quality(&info, 95, TRUE);
  // Raw input skips the library's colour conversion and downsampling, and in return it must be fed
  // whole bands.
  info.raw_data_in = TRUE;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&info, TRUE);
  // Height 1080 takes 68 bands. The last starts at row 1072, so its first 8 luma rows are real and
  // the other 8 repeat row 1079; its chroma rows 536 to 539 are real and the rest repeat 539.
  for (int band = 0; band < height; band += 16) {
    for (int j = 0; j < 16; ++j) {
      const int y = band + j < height ? band + j : height - 1;
      uint8_t* row = &lumaRows[static_cast<size_t>(j) * lumaRowBytes];
      // Copies the picture's columns only, because a decoder's row may end there.
      std::memcpy(row, m_frame.planes[0] + static_cast<size_t>(y) * m_frame.strides[0],
                  static_cast<size_t>(pictureWidth));
      std::memset(row + pictureWidth, row[pictureWidth - 1],
                  static_cast<size_t>(lumaRowBytes - pictureWidth));
      lumaPointers[j] = row;
    }
    for (int j = 0; j < 8; ++j) {
      const int cy0 = band / 2 + j;
      const int cy = cy0 < chromaHeight ? cy0 : chromaHeight - 1;
      // U takes the first eight scratch rows and V the second eight.
      uint8_t* u = &chromaRows[static_cast<size_t>(j) * chromaRowBytes];
      uint8_t* v = &chromaRows[static_cast<size_t>(8 + j) * chromaRowBytes];
      // The kept chroma is interleaved, so it is split into separate rows. Copies fill the pairs
      // to the full pitch, so reading chromaWidth pairs stays within the row.
      if (semi) {
        const uint8_t* pairs = m_frame.planes[1] + static_cast<size_t>(cy) * m_frame.strides[1];
        for (int x = 0; x < chromaWidth; ++x) {
          u[x] = pairs[2 * x];
          v[x] = pairs[2 * x + 1];
        }
      } else {
        const int sourceWidth = (pictureWidth + 1) / 2;
        std::memcpy(u, m_frame.planes[1] + static_cast<size_t>(cy) * m_frame.strides[1],
                    static_cast<size_t>(sourceWidth));
        std::memcpy(v, m_frame.planes[2] + static_cast<size_t>(cy) * m_frame.strides[2],
                    static_cast<size_t>(sourceWidth));
        for (int x = sourceWidth; x < chromaWidth; ++x) {
          u[x] = u[sourceWidth - 1];
          v[x] = v[sourceWidth - 1];
        }
      }
      // Completes the last 8-sample block: a luma width of 642 is padded to 656, so chroma grows
      // from 321 to 328 samples.
      std::memset(u + chromaWidth, u[chromaWidth - 1], static_cast<size_t>(chromaRowBytes - chromaWidth));
      std::memset(v + chromaWidth, v[chromaWidth - 1], static_cast<size_t>(chromaRowBytes - chromaWidth));
      uPointers[j] = u;
      vPointers[j] = v;
    }
    // Hands over one band of 16 luma rows, the height of a block row at this sampling.
    jpeg_write_raw_data(&info, planes, 16);
  }
  // Writes out what is still buffered and settles output and outputSize, so it has to come before
  // they are used.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  CDataBuffer* result = new (std::nothrow) CDataBuffer(output, static_cast<int>(outputSize));
  // jpeg_mem_dest gets its memory from malloc, hence free rather than delete.
  free(output);
  return result;
}
