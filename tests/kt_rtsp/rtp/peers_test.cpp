// Real senders on loopback: GStreamer's and ffmpeg's RTP payloaders and the Python peers of
// tools/peers. Each pipeline writes its own expected output next to what it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <sstream>

#include "h264depacketizer.h"
#include "jpegheader.h"
#include "mjpegframes.h"
#include "rtp_test_util.h"
#include "test_support.h"
#include "vpxbuffer.h"

using rtptest::Bytes;
using rtptest::Capture;

namespace {

// Drains the depacketizer after every packet, since one packet can release several units, or none
// while a gap is open. Each unit is owned here and freed after copying. The first 3 bytes, the
// start code, are dropped so that units compare equal to those from SplitAnnexB. The marked count
// is added to, so callers set it to 0 first.
std::vector<Bytes> Depacketize(CH264Depacketizer& d, const std::vector<Bytes>& packets,
                               int* marked = nullptr) {
  std::vector<Bytes> units;
  for (const auto& packet : packets) {
    d.AddPacket(packet.data(), static_cast<int>(packet.size()));
    while (CDataPacket* raw = d.GetPacket()) {
      std::unique_ptr<CDataPacket> unit(raw);
      if (marked != nullptr && unit->endOfAccessUnit) ++*marked;
      units.emplace_back(unit->bytes + 3, unit->bytes + unit->length);
    }
  }
  return units;
}

Capture Gst(const std::string& pipeline) {
  std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
  for (auto& word : rtptest::Split(pipeline)) argv.push_back(word);
  return rtptest::CaptureUDP(argv);
}

// The tee writes one encoder output both to es.h264 and into the payloader, so file and packets
// hold the same units. Numbering starts at 65500, which puts the wrap after 36 packets.
std::string H264Pipeline(const std::string& dir, const std::string& mode) {
  return "videotestsrc num-buffers=40 pattern=ball ! video/x-raw,width=320,height=240,framerate=60/1 "
         "! x264enc tune=zerolatency key-int-max=12 ! video/x-h264,stream-format=byte-stream ! tee name=t "
         "t. ! queue ! filesink location=" + dir + "/es.h264 t. ! queue ! rtph264pay aggregate-mode=" +
         mode + " seqnum-offset=65500 ! udpsink host=127.0.0.1 port={port}";
}

// framemd5 hashes of the pictures of a folder of numbered JPEG files.
std::vector<std::string> FrameHashes(const std::string& pattern) {
  std::string output;
  // The "-" sends the framemd5 listing to standard output, which RunProgram collects; on failure
  // the same text is shown as the message.
  EXPECT_EQ(rtptest::RunProgram({"ffmpeg", "-v", "error", "-i", pattern, "-f", "framemd5", "-"}, &output), 0)
      << output;
  std::vector<std::string> hashes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Lines with '#' are the listing's header. On the others the hash is the last field, behind
    // the last space.
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
  }
  return hashes;
}

// Rebuilds the frames of an MJPEG capture into numbered files; answers how many.
int RebuildFrames(const std::vector<Bytes>& packets, const std::string& dir, std::vector<Bytes>* frames = nullptr) {
  int count = 0;
  CMJPEGFrames builder([&](const unsigned char* bytes, int length) {
    char name[32];
    // Numbers start at 00000 and follow the order in which frames are handed out, so sorting by
    // name keeps the order of sending.
    snprintf(name, sizeof(name), "/%05d.jpg", count++);
    rtptest::WriteFile(dir + name, bytes, static_cast<size_t>(length));
    if (frames) frames->emplace_back(bytes, bytes + length);
  });
  for (const auto& packet : packets) builder.AddPacket(packet.data(), static_cast<int>(packet.size()));
  // A frame dropped as broken would otherwise show up only as a smaller count.
  EXPECT_EQ(builder.FramesBroken(), 0);
  return count;
}

// The rebuilt pictures decode to the same pixels as their sources; the marker bit closes
// each frame, the last one too.
// `source` holds the sources' hashes (FrameHashes of their folder).
void ExpectSamePictures(const std::vector<std::string>& source, const std::string& rebuiltDir, int rebuilt) {
  const auto mine = FrameHashes(rebuiltDir + "/%05d.jpg");
  ASSERT_GE(rebuilt, 2);
  // One hash for each rebuilt file proves that ffmpeg could decode them all.
  ASSERT_EQ(static_cast<int>(mine.size()), rebuilt);
  // Must come before std::equal, which reads as many source hashes as there are rebuilt ones. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(source.size(), mine.size());
  EXPECT_TRUE(std::equal(mine.begin(), mine.end(), source.begin()));
}
void ExpectSamePictures(const std::string& sourceDir, const std::string& rebuiltDir, int rebuilt) {
  ExpectSamePictures(FrameHashes(sourceDir + "/%05d.jpg"), rebuiltDir, rebuilt);
}

// The set of RTP/JPEG types and table-header lengths seen in a capture.
void JpegKinds(const std::vector<Bytes>& packets, std::set<int>* types, std::set<int>* tableLengths) {
  // The fixed indexes expect a plain 12-byte RTP header without CSRC entries or extension: the
  // offset is at 13 to 15, type at 16, Q at 17. Results are added to the sets, so a caller that
  // reuses one must clear it.
  for (const auto& p : packets) {
    const int offset = (p[13] << 16) | (p[14] << 8) | p[15];
    types->insert(p[16]);
    // In-band tables exist just for Q 128 and above, and just in the packet with offset 0.
    if (offset == 0 && p[17] >= 128) {
      // The table header follows the 8-byte main header at 20, or at 24 when a type of 64 or more
      // puts a 4-byte restart header in between. Its length is in its last two bytes.
      const int at = 20 + (p[16] >= 64 ? 4 : 0);
      tableLengths->insert((p[at + 2] << 8) | p[at + 3]);
    }
  }
}

std::string Mkdir(const kttest::TempDir& temp, const std::string& name) {
  const std::string path = temp.File(name);
  EXPECT_EQ(rtptest::RunProgram({"mkdir", "-p", path}), 0);
  return path;
}

}  // namespace

TEST(RTPPeers, GStreamerH264MatchesTheElementaryStream) {
  ASSERT_TRUE(rtptest::GstElementsAvailable(
      {{"videotestsrc", "gstreamer1.0-plugins-base"}, {"x264enc", "gstreamer1.0-plugins-ugly"},
       {"rtph264pay", "gstreamer1.0-plugins-good"}}));
  for (const std::string mode : {"none", "zero-latency", "max-stap"}) {
    kttest::TempDir temp;
    const Capture capture = Gst(H264Pipeline(temp.Path(), mode));
    ASSERT_EQ(capture.exitCode, 0) << mode;
    ASSERT_TRUE(rtptest::SequenceContiguous(capture.packets)) << mode;
    // From 65500 there are 36 numbers up to 65535, so packet 37 is the first one behind the wrap.
    ASSERT_GT(capture.packets.size(), 36u) << "the run must cross sequence number 65535";
    const auto expected = rtptest::SplitAnnexB(rtptest::ReadFile(temp.File("es.h264")));
    // Created before the depacketizer, so it sees reports from its whole life.
    rtptest::ReportCapture reports;
    CH264Depacketizer d(96, kVideoCodecH264);
    int marked = 0;
    EXPECT_EQ(Depacketize(d, capture.packets, &marked), expected) << mode;
    // The source makes 40 buffers, so 40 marks mean one at the end of each picture and none on its
    // other units.
    EXPECT_EQ(marked, 40) << mode << ": one access-unit mark a picture";
    EXPECT_FALSE(d.IsInErrorState()) << mode;
    EXPECT_EQ(d.GetGapCount(), 0);
    EXPECT_EQ(reports.Assertions(), 0);
    EXPECT_EQ(reports.CountLines("ERROR"), 0);

    // The reorder and loss runs below use the capture without aggregation, where losing one
    // single-unit packet costs exactly one unit.
    if (mode != "none") continue;
    // Reordered within 7 (each block of 7 reversed): the same units, no error state.
    std::vector<Bytes> reordered = capture.packets;
    // Packets 1 to 7 arrive as 7, 6, 5, 4, 3, 2, 1, so a packet comes at most 6 places early. A
    // rest shorter than 7 stays in order.
    for (size_t at = 1; at + 7 <= reordered.size(); at += 7) {  // the first sets the expectation
      std::reverse(reordered.begin() + at, reordered.begin() + at + 7);
    }
    CH264Depacketizer r(96, kVideoCodecH264);
    EXPECT_EQ(Depacketize(r, reordered), expected);
    EXPECT_FALSE(r.IsInErrorState());
    // One loss: the packets behind it wait for a full buffer, then the stream goes on
    // without the lost unit.
    size_t lost = capture.packets.size() / 2;
    // Payload types below 24 carry one whole NAL unit; from 24 on they are aggregation packets or
    // fragments. Dropping a fragment would damage a larger unit instead of removing one.
    const auto isSingle = [&](size_t i) { return (capture.packets[i][12] & 0x1F) < 24; };
    while (!isSingle(lost) || !isSingle(lost + 1)) ++lost;
    // A single-unit payload is the NAL unit itself, so the bytes behind the RTP header can be
    // looked up in the expected list as they are.
    Bytes lostUnit(capture.packets[lost].begin() + 12, capture.packets[lost].end());
    std::vector<Bytes> withLoss = capture.packets;
    withLoss.erase(withLoss.begin() + static_cast<long>(lost));
    std::vector<Bytes> expectedWithLoss = expected;
    expectedWithLoss.erase(std::find(expectedWithLoss.begin(), expectedWithLoss.end(), lostUnit));
    // Forgets the earlier runs, so the single error line counted below belongs to the loss.
    reports.Clear();
    CH264Depacketizer l(96, kVideoCodecH264);
    EXPECT_EQ(Depacketize(l, withLoss), expectedWithLoss);
    EXPECT_TRUE(l.IsInErrorState());
    EXPECT_EQ(l.GetGapCount(), 1);
    EXPECT_EQ(reports.CountLines("JitterBuffer, error state"), 1);
  }
}

TEST(RTPPeers, GStreamerH265MatchesTheElementaryStream) {
  ASSERT_TRUE(rtptest::GstElementsAvailable(
      {{"videotestsrc", "gstreamer1.0-plugins-base"}, {"x265enc", "gstreamer1.0-plugins-bad"},
       {"rtph265pay", "gstreamer1.0-plugins-good"}}));
  for (const std::string mode : {"none", "zero-latency"}) {
    kttest::TempDir temp;
    const Capture capture = Gst(
        "videotestsrc num-buffers=12 pattern=ball ! video/x-raw,width=320,height=240,framerate=60/1 "
        "! x265enc tune=zerolatency speed-preset=ultrafast ! video/x-h265,stream-format=byte-stream "
        "! tee name=t t. ! queue ! filesink location=" + temp.File("es.h265") +
        " t. ! queue ! rtph265pay aggregate-mode=" + mode +
        " seqnum-offset=65530 ! udpsink host=127.0.0.1 port={port}");
    ASSERT_EQ(capture.exitCode, 0) << mode;
    ASSERT_TRUE(rtptest::SequenceContiguous(capture.packets)) << mode;
    // Not const, unlike in the H.264 test: units that travel in aggregation packets are taken out
    // below before the comparison.
    auto expected = rtptest::SplitAnnexB(rtptest::ReadFile(temp.File("es.h265")));
    // Units that ride in aggregation packets (type 48) are not handed out.
    int aggregated = 0;
    for (const auto& p : capture.packets) {
      // In H.265 the type is the six bits above the lowest bit of the first payload byte.
      if (((p[12] >> 1) & 0x3F) != 48) continue;
      // Starts behind the 12-byte RTP header and the 2-byte payload header. Each unit has a 16-bit
      // size in front, so a step is 2 plus that size.
      for (size_t at = 14; at + 2 <= p.size();) {
        const size_t size = (p[at] << 8) | p[at + 1];
        const Bytes unit(p.begin() + static_cast<long>(at) + 2, p.begin() + static_cast<long>(at + 2 + size));
        const int type = (unit[0] >> 1) & 0x3F;
        if (mode == "zero-latency") {
          // Types 32 to 39 run from the parameter sets to the prefix SEI and hold no picture
          // slices. This shows that the aggregation leaves the pictures alone.
          EXPECT_TRUE(type >= 32 && type <= 39) << type;
        }
        // Takes out one equal unit per aggregated one, so a repeated parameter set that was sent
        // on its own stays expected.
        expected.erase(std::find(expected.begin(), expected.end(), unit));
        ++aggregated;
        at += 2 + size;
      }
    }
    EXPECT_EQ(aggregated > 0, mode != "none") << mode;
    rtptest::ReportCapture reports;
    CH264Depacketizer d(-1, kVideoCodecH265);
    EXPECT_EQ(Depacketize(d, capture.packets), expected) << mode;
    EXPECT_EQ(d.Reports().WasReported(CH264Depacketizer::kFaultUnsupportedType), mode != "none");
    // One assertion is expected for the capture, however many aggregation packets it held.
    EXPECT_EQ(reports.Assertions(), mode != "none" ? 1 : 0);
    // An unsupported type is reported but must not count as a loss in the stream.
    EXPECT_FALSE(d.IsInErrorState());
  }
}

TEST(RTPPeers, GStreamerJPEGFramesDecodeAsTheirSources) {
  ASSERT_TRUE(rtptest::GstElementsAvailable(
      {{"videotestsrc", "gstreamer1.0-plugins-base"}, {"jpegenc", "gstreamer1.0-plugins-good"},
       {"rtpjpegpay", "gstreamer1.0-plugins-good"}, {"multifilesink", "gstreamer1.0-plugins-good"}}));
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  // The raw format decides the RTP/JPEG type: I420 is 4:2:0 and gives type 1, Y42B is 4:2:2 and
  // gives type 0.
  struct Case {
    const char* format;
    int quality;
    int type;
  } cases[] = {{"I420", 50, 1}, {"I420", 90, 1}, {"Y42B", 50, 0}, {"Y42B", 90, 0}};
  for (const auto& c : cases) {
    kttest::TempDir temp;
    const std::string source = Mkdir(temp, "source"), rebuilt = Mkdir(temp, "rebuilt");
    const Capture capture = Gst(
        std::string("videotestsrc num-buffers=5 ! video/x-raw,format=") + c.format +
        ",width=320,height=240,framerate=60/1 ! jpegenc quality=" + std::to_string(c.quality) +
        " ! tee name=t t. ! queue ! multifilesink location=" + source +
        "/%05d.jpg t. ! queue ! rtpjpegpay ! udpsink host=127.0.0.1 port={port}");
    ASSERT_EQ(capture.exitCode, 0);
    ASSERT_TRUE(rtptest::SequenceContiguous(capture.packets));
    std::set<int> types, tableLengths;
    JpegKinds(capture.packets, &types, &tableLengths);
    EXPECT_EQ(types, (std::set<int>{c.type})) << c.format;
    // Two tables of 64 bytes, luma and chroma, sent in-band. An empty set would mean that no
    // packet carried tables, and would fail here too.
    EXPECT_EQ(tableLengths, (std::set<int>{128}));
    // The sources are decoded once for both senders' pictures.
    const std::vector<std::string> sourceHashes = FrameHashes(source + "/%05d.jpg");
    ExpectSamePictures(sourceHashes, rebuilt, RebuildFrames(capture.packets, rebuilt));

    // With Q 50 no tables are sent and the receiver computes them, which reproduces the sources'
    // pixels only if they were encoded with the tables for 50.
    if (c.quality != 50) continue;
    // The same files stripped to scan data and sent with Q 50 by the Python RFC 2435 sender.
    const std::string fromQ = Mkdir(temp, "fromq");
    std::vector<std::string> argv = {"--port", "{port}", "--q", "50"};
    for (int i = 0; i < 5; ++i) {
      char name[32];
      snprintf(name, sizeof(name), "/%05d.jpg", i);
      argv.push_back(source + name);
    }
    const Capture qCapture = rtptest::CapturePythonPeer("tools/peers/rtp_jpeg_sender.py", argv);
    ASSERT_EQ(qCapture.exitCode, 0);
    ASSERT_TRUE(rtptest::SequenceContiguous(qCapture.packets));
    ExpectSamePictures(sourceHashes, fromQ, RebuildFrames(qCapture.packets, fromQ));
  }
}

TEST(RTPPeers, RestartIntervalFramesFromCjpeg) {
  ASSERT_TRUE(kttest::ProgramAvailable("cjpeg", "libjpeg-turbo-progs"));
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  ASSERT_TRUE(rtptest::GstElementsAvailable(
      {{"multifilesrc", "gstreamer1.0-plugins-good"}, {"jpegparse", "gstreamer1.0-plugins-bad"},
       {"rtpjpegpay", "gstreamer1.0-plugins-good"}}));
  kttest::TempDir temp;
  const std::string ppm = Mkdir(temp, "ppm"), q255 = Mkdir(temp, "q255"), q75 = Mkdir(temp, "q75");
  // ffmpeg numbers the pictures from 1, which is why the loop below runs from 1 to 4 and takes one
  // off for the JPEG names.
  ASSERT_EQ(rtptest::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                                 "-frames:v", "4", ppm + "/%05d.ppm"}), 0);
  std::vector<std::string> q75Files;
  for (int i = 1; i <= 4; ++i) {
    char in[32], out[32];
    snprintf(in, sizeof(in), "/%05d.ppm", i);
    snprintf(out, sizeof(out), "/%05d.jpg", i - 1);
    // A restart value without a suffix counts MCU rows, so each row of blocks ends in a restart
    // marker and the file gets a DRI segment.
    ASSERT_EQ(rtptest::RunProgram({"cjpeg", "-baseline", "-restart", "1", "-outfile", q255 + out, ppm + in}), 0);
    ASSERT_EQ(rtptest::RunProgram({"cjpeg", "-quality", "75", "-restart", "1", "-outfile", q75 + out, ppm + in}), 0);
    q75Files.push_back(q75 + out);
  }
  const Capture capture = Gst("multifilesrc location=" + q255 + "/%05d.jpg index=0 stop-index=3 "
                              "caps=image/jpeg,framerate=30/1 ! jpegparse ! rtpjpegpay ! "
                              "udpsink host=127.0.0.1 port={port}");
  ASSERT_EQ(capture.exitCode, 0);
  ASSERT_TRUE(rtptest::SequenceContiguous(capture.packets));
  std::set<int> types, tableLengths;
  JpegKinds(capture.packets, &types, &tableLengths);
  // 65 is type 1 (4:2:0) plus 64 for the restart header.
  EXPECT_EQ(types, (std::set<int>{65}));
  const std::string rebuilt = Mkdir(temp, "rebuilt");
  std::vector<Bytes> frames;
  ExpectSamePictures(q255, rebuilt, RebuildFrames(capture.packets, rebuilt, &frames));
  // The rebuilt header is 629 bytes; its Huffman tables are libjpeg's standard ones.
  const Bytes source = rtptest::ReadFile(q255 + "/00000.jpg");
  // Joins all segments with one marker, marker and length bytes included, so a different split
  // into segments also fails the comparison. It stops at SOS (0xDA), because entropy-coded data
  // without length fields follows.
  auto segments = [](const Bytes& jpeg, int marker) {
    Bytes all;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
      const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
      if (jpeg[at + 1] == marker) all.insert(all.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
      at += 2 + length;
    }
    return all;
  };
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(segments(frames[0], 0xC4), segments(source, 0xC4));
  // The interval went from the source's DRI into the RTP restart header and back into a rebuilt
  // DRI, so equal bytes prove the round trip.
  EXPECT_EQ(segments(frames[0], 0xDD), segments(source, 0xDD));
  const Bytes sos = {0xFF, 0xDA, 0, 12};
  // SOS closes the header and takes 14 bytes, marker 2 and length 12. The sum is 623 bytes plus 6
  // for DRI.
  EXPECT_EQ(std::search(frames[0].begin(), frames[0].end(), sos.begin(), sos.end()) - frames[0].begin() + 14, 629);

  // Q 75 with DRI through the Python RFC 2435 sender.
  std::vector<std::string> argv = {"--port", "{port}", "--q", "75"};
  argv.insert(argv.end(), q75Files.begin(), q75Files.end());
  const Capture qCapture = rtptest::CapturePythonPeer("tools/peers/rtp_jpeg_sender.py", argv);
  ASSERT_EQ(qCapture.exitCode, 0);
  ASSERT_TRUE(rtptest::SequenceContiguous(qCapture.packets));
  // JpegKinds only adds, so without this the 65 from the first capture would hide a missing type
  // in the second.
  types.clear();
  JpegKinds(qCapture.packets, &types, &tableLengths);
  EXPECT_EQ(types, (std::set<int>{65}));
  const std::string fromQ = Mkdir(temp, "fromq");
  ExpectSamePictures(q75, fromQ, RebuildFrames(qCapture.packets, fromQ));
}

TEST(RTPPeers, FfmpegJPEGWithOneTable) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir temp;
  const std::string source = Mkdir(temp, "source"), rebuilt = Mkdir(temp, "rebuilt");
  // The tee muxer gives the same encoded frames to RTP and to the files, numbered from 0 like the
  // rebuilt ones. Default Huffman tables are needed because RTP/JPEG does not carry any and the
  // receiver writes the standard ones.
  const Capture capture = rtptest::CaptureUDP(
      {"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=60", "-frames:v", "6",
       "-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-huffman", "default", "-map", "0:v", "-f", "tee",
       "[f=rtp]rtp://127.0.0.1:{port}|[f=image2:start_number=0]" + source + "/%05d.jpg"});
  ASSERT_EQ(capture.exitCode, 0);
  ASSERT_TRUE(rtptest::SequenceContiguous(capture.packets));
  std::set<int> types, tableLengths;
  JpegKinds(capture.packets, &types, &tableLengths);
  // A single table of 64 bytes, which the receiver has to use for luma and chroma. The pixel
  // comparison below would fail if chroma got another one.
  EXPECT_EQ(tableLengths, (std::set<int>{64}));
  ExpectSamePictures(source, rebuilt, RebuildFrames(capture.packets, rebuilt));
}

TEST(RTPPeers, QuantTablesEqualJpegencForEveryQuality) {
  ASSERT_TRUE(rtptest::GstElementsAvailable(
      {{"videotestsrc", "gstreamer1.0-plugins-base"}, {"jpegenc", "gstreamer1.0-plugins-good"}}));
  kttest::TempDir temp;
  // One picture feeds a hundred encoder branches, so a single run writes the files for every
  // quality from 0 to 99.
  std::string pipeline = "videotestsrc num-buffers=1 ! video/x-raw,width=16,height=16 ! tee name=t";
  for (int q = 0; q <= 99; ++q) {
    pipeline += " t. ! queue ! jpegenc quality=" + std::to_string(q) + " ! filesink location=" +
                temp.File("q" + std::to_string(q) + ".jpg");
  }
  std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
  for (auto& word : rtptest::Split(pipeline)) argv.push_back(word);
  std::string output;
  ASSERT_EQ(rtptest::RunProgram(argv, &output), 0) << output;
  for (int q = 0; q <= 99; ++q) {
    const Bytes jpeg = rtptest::ReadFile(temp.File("q" + std::to_string(q) + ".jpg"));
    std::map<int, Bytes> tables;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
      const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
      // One DQT segment may hold several tables, each an id byte and 64 values, so the step is 65.
      // For other markers the loop ends at once.
      for (size_t t = at + 4; jpeg[at + 1] == 0xDB && t + 65 <= at + 2 + length; t += 65) {
        // The low four bits of the id byte are the table number, 0 for luma and 1 for chroma here;
        // the high four give the precision.
        tables[jpeg[t] & 15] = Bytes(jpeg.begin() + t + 1, jpeg.begin() + t + 65);
      }
      at += 2 + length;
    }
    unsigned char luma[64], chroma[64];
    MakeJPEGQuantTables(q, luma, chroma);
    // A table absent from the file reads as an empty entry and fails the comparison.
    EXPECT_EQ(tables[0], Bytes(luma, luma + 64)) << q;
    EXPECT_EQ(tables[1], Bytes(chroma, chroma + 64)) << q;
  }
}

TEST(RTPPeers, VP8FragmentsRebuildTheIVFFrames) {
  ASSERT_TRUE(rtptest::GstElementsAvailable(
      {{"videotestsrc", "gstreamer1.0-plugins-base"}, {"vp8enc", "gstreamer1.0-plugins-good"},
       {"avmux_ivf", "gstreamer1.0-libav"}}));
  kttest::TempDir temp;
  std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
  // Snow compresses badly, which makes the key frame large enough to need more than one fragment,
  // as asserted below.
  for (auto& word : rtptest::Split("videotestsrc num-buffers=10 pattern=snow ! video/x-raw,width=320,height=240 "
                                   "! vp8enc ! avmux_ivf ! filesink location=" + temp.File("v.ivf"))) {
    argv.push_back(word);
  }
  ASSERT_EQ(rtptest::RunProgram(argv), 0);
  // The IVF's frames, read here independently of the sender.
  const Bytes ivf = rtptest::ReadFile(temp.File("v.ivf"));
  std::vector<Bytes> expected;
  // An IVF file gives its own header length in bytes 6 and 7, low byte first. Each frame then has
  // 12 bytes in front, a 4-byte size and an 8-byte timestamp.
  for (size_t at = ivf[6] | (ivf[7] << 8); at + 12 <= ivf.size();) {
    // The top byte is widened before the shift, since a value of 128 or more shifted by 24 would
    // not fit in an int.
    const size_t size = ivf[at] | (ivf[at + 1] << 8) | (ivf[at + 2] << 16) | (static_cast<size_t>(ivf[at + 3]) << 24);
    expected.emplace_back(ivf.begin() + at + 12, ivf.begin() + at + 12 + size);
    at += 12 + size;
  }
  ASSERT_EQ(expected.size(), 10u);
  ASSERT_GT(expected[0].size(), 1288u) << "the key frame must be cut into fragments";
  for (bool interleave : {false, true}) {
    // Ten frames starting at 65530 use the ids 65530 to 65535 and then 0 to 3, so both runs cross
    // the wrap of the 16-bit id.
    std::vector<std::string> args = {"--port", "{port}", "--first-id", "65530"};
    if (interleave) args.push_back("--interleave");
    args.push_back(temp.File("v.ivf"));
    const Capture capture = rtptest::CapturePythonPeer("tools/peers/vp8_fragment_sender.py", args);
    ASSERT_EQ(capture.exitCode, 0);
    ASSERT_TRUE(rtptest::SequenceContiguous(capture.packets));
    CVPXBuffer buffer;
    std::map<int, Bytes> frames;
    std::map<int, int> rotations;
    for (const auto& p : capture.packets) {
      int rotation = -1;
      CVPXFrame* frame = buffer.AddDatagram(p.data(), static_cast<int>(p.size()), &rotation);
      // No frame is handed back for a datagram that does not complete one.
      if (frame == nullptr) continue;
      // Turns the id back into the position in the file: 65533 gives 3, and 2, behind the wrap,
      // gives 8.
      const int index = (frame->GetFrameId() - 65530 + 65536) % 65536;
      // Stored by position and not by arrival, so the comparison holds even if interleaved frames
      // complete in another order.
      frames[index] = Bytes(frame->GetData(), frame->GetData() + frame->GetLength());
      rotations[index] = rotation;
    }
    // Equal counts rule out missing frames; one that was never completed has no entry in the map.
    ASSERT_EQ(frames.size(), expected.size()) << interleave;
    const int kRotationCodes[4] = {0, 3, 2, 4};
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(frames[i], expected[i]) << i;
      // The expected codes repeat every four frames, so frame 5 must have the same one as frame 1,
      // which is 3.
      EXPECT_EQ(rotations[i], kRotationCodes[i % 4]) << i;
    }
  }
}
