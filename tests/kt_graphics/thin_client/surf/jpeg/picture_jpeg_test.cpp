// The picture button's JPEG content through the decoder the program installs: a cjpeg
// picture becomes the button's picture at its own size; cut or corrupt JPEGs leave none.
#include <gtest/gtest.h>

#include <memory>

#include "jpeg_test_util.h"
#include "ktmsg.h"
#include "picture_jpeg.h"
#include "rgb_dib.h"
#include "shell_services.h"
#include "surf_button_round.h"

namespace {

// Lays the content out as a 32-bit byte count followed by the bytes. The rewind puts the read
// position back at the count, where UpdateContent has to start.
std::unique_ptr<CKTMSG> Content(const videotest::Bytes& bytes) {
  auto msg = std::make_unique<CKTMSG>(0, 20125, 0, 0);
  msg->WriteI32(static_cast<int32_t>(bytes.size()));
  for (unsigned char b : bytes) msg->WriteU8(b);
  msg->Rewind();
  return msg;
}

TEST(PictureJPEG, ContentDecodesThroughTheInstalledDecoder) {
  kttest::TempDir dir;
  const videotest::Bytes jpeg = jpegtest::MakeJPEG(dir, 64, 48, jpegtest::Variants()[0]);
  ASSERT_FALSE(jpeg.empty());
  ShellServices services;
  // The button finds the decoder through the installed services, so this must come before the
  // first UpdateContent.
  services.pictureJPEGDecoder = &DecodeJPEGPicture;
  InstallShellServices(services);
  CSurfButtonExt button(nullptr, 5, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48), 71);
  button.UpdateContent(CSurfButtonExt::kFormatJPEG, Content(jpeg).get());
  ASSERT_NE(button.GetPicture(), nullptr);
  int width = 0;
  int height = 0;
  button.GetPicture()->GetSize(&width, &height);
  EXPECT_GE(width, 64);  // the RGB buffer's pitch
  EXPECT_EQ(height, 48);
  EXPECT_EQ(button.GetPictureAlpha(), 0) << "invisible until the controller fades it in";

  videotest::Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 3));
  videotest::Bytes corrupt = jpeg;
  // Starting at index 2 keeps the two start-of-image bytes, so the damage lies behind a valid
  // opening. The third bad input is that opening alone.
  for (size_t i = 2; i < corrupt.size(); i += 3) corrupt[i] = 0xFF;
  for (const videotest::Bytes& bad : {cut, corrupt, videotest::Bytes{0xFF, 0xD8}}) {
    button.UpdateContent(CSurfButtonExt::kFormatJPEG, Content(bad).get());
    // The first bad input arrives while the good picture is still shown, so a refused JPEG must
    // also remove the old picture and not just fail to set a new one.
    EXPECT_EQ(button.GetPicture(), nullptr) << bad.size();
  }
  // The decoder is installed outside the button and would otherwise stay in place for later tests.
  SetPictureJPEGDecoder(nullptr);
}

}  // namespace
