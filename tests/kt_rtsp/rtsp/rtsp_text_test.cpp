#include "rtsp_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(RTSPRequest, FormedByteForByte) {
  std::string request;
  ASSERT_TRUE(RTSP_FormRequest("OPTIONS", "rtsp://10.1.2.3/cam", 2, "", &request));
  EXPECT_EQ(request, "OPTIONS rtsp://10.1.2.3/cam RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: KARV RTP Client\r\n\r\n");
  ASSERT_TRUE(RTSP_FormRequest("PLAY", "rtsp://10.1.2.3/cam", 17, "Session: 12\r\nRange: npt=0.000-", &request));
  EXPECT_EQ(request,
            "PLAY rtsp://10.1.2.3/cam RTSP/1.0\r\nCSeq: 17\r\nUser-Agent: KARV RTP Client\r\n"
            "Session: 12\r\nRange: npt=0.000-\r\n\r\n");
}

TEST(RTSPRequest, LongTextFormedWholeAndRefusedAbove16K) {
  std::string request;
  std::string url = "rtsp://10.1.2.3/" + std::string(3000, 'a');
  ASSERT_TRUE(RTSP_FormRequest("DESCRIBE", url, 2, "Accept: application/sdp", &request));
  EXPECT_NE(request.find(url + " RTSP/1.0\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
  std::string huge = "rtsp://10.1.2.3/" + std::string(kRTSPMaxRequestBytes, 'a');
  request = "unchanged";
  EXPECT_FALSE(RTSP_FormRequest("DESCRIBE", huge, 2, "", &request));
  EXPECT_EQ(request, "unchanged");
}

TEST(RTSPRequest, UrlsAndHostParts) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;
  } cases[] = {
      {"rtsp://10.1.2.3/cam", true, "10.1.2.3"},
      {"rtsp://camera-one:8554/live/1", true, "camera-one:8554"},
      {"rtsp://10.1.2.3", true, ""},  // no slash after the host: no host part
      {"http://10.1.2.3/cam", false, ""},
      {"RTSP://10.1.2.3/cam", false, ""},
      {"rtsp://10.1.2.3/cam\r\nX: y", false, "10.1.2.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RTSP_IsValidUrl(c.url), c.valid) << c.url;
    EXPECT_EQ(RTSP_HostPart(c.url), c.host) << c.url;
  }
  EXPECT_FALSE(RTSP_IsSafeHeaderText(std::string("pass\0word", 9)));
  EXPECT_FALSE(RTSP_IsSafeHeaderText("pass\nword"));
  EXPECT_TRUE(RTSP_IsSafeHeaderText("pass word:;\""));
}

struct ReaderOutcome {
  CRTSPReplyReader::State state;
  std::string text;
  size_t used;
  int frames;
};

ReaderOutcome FeedAll(const std::string& input, size_t capacity, bool frames, size_t step) {
  CRTSPReplyReader reader(capacity, frames);
  size_t used = 0;
  while (used < input.size() && reader.GetState() == CRTSPReplyReader::kReading) {
    size_t piece = std::min(step, input.size() - used);
    size_t took = reader.Feed(Bytes(input) + used, piece);
    used += took;
    if (took < piece) break;
  }
  return {reader.GetState(), reader.GetText(), used, reader.SkippedFrames()};
}

std::string Frame(uint8_t channel, size_t length, char fill) {
  std::string frame = "$";
  frame += static_cast<char>(channel);
  frame += static_cast<char>(length >> 8);
  frame += static_cast<char>(length & 0xFF);
  return frame + std::string(length, fill);
}

TEST(RTSPReplyReader, SameResultWholeOrByteByByte) {
  const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  const std::string withBody = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 10\r\n\r\n0123456789";
  const std::string bigBody = "RTSP/1.0 200 OK\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'b');
  struct Case {
    const char* why;
    std::string input;
    size_t capacity;
    bool frames;
    CRTSPReplyReader::State state;
    std::string text;
    size_t used;
    int skipped;
  } cases[] = {
      {"plain reply, next reply left over", ok + "RTSP/1.0", 1024, false, CRTSPReplyReader::kDone, ok, ok.size(), 0},
      {"body taken", withBody + "$", 1024, false, CRTSPReplyReader::kDone, withBody, withBody.size(), 0},
      {"body beyond the buffer read and dropped", bigBody + "RTSP", 100, false, CRTSPReplyReader::kDone,
       bigBody.substr(0, 99), bigBody.size(), 0},
      {"frames before the reply, one longer than the buffer",
       Frame(1, 3000, '$') + Frame(0, 0, 'x') + Frame(0, 5, 'R') + ok + Frame(0, 4, 'z'), 1024, true,
       CRTSPReplyReader::kDone, ok, 3004 + 4 + 9 + ok.size(), 3},
      {"frames are text when not interleaved", Frame(0, 4, 'z') + ok, 1024, false,
       CRTSPReplyReader::kBadStatusLine, "", 0, 0},
      {"no blank line yet", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 1024, false, CRTSPReplyReader::kReading,
       "RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 26, 0},
      {"not RTSP", "HTTP/1.1 200 OK\r\n\r\n", 1024, false, CRTSPReplyReader::kBadStatusLine, "", 0, 0},
      {"headers beyond the buffer", "RTSP/1.0 200 OK\r\nX: " + std::string(200, 'h') + "\r\n\r\n", 64, false,
       CRTSPReplyReader::kHeadersTooLong, "", 0, 0},
      {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", 1024, false,
       CRTSPReplyReader::kBadContentLength, "", 0, 0},
      {"text length", "RTSP/1.0 200 OK\r\nContent-Length: ten\r\n\r\n", 1024, false,
       CRTSPReplyReader::kBadContentLength, "", 0, 0},
      {"overflowing length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 1024, false,
       CRTSPReplyReader::kBadContentLength, "", 0, 0},
      {"huge length", "RTSP/1.0 200 OK\r\nContent-Length: 5000000\r\n\r\n", 1024, false,
       CRTSPReplyReader::kBadContentLength, "", 0, 0},
  };
  for (const Case& c : cases) {
    for (size_t step : {c.input.size(), size_t{1}, size_t{7}}) {
      ReaderOutcome outcome = FeedAll(c.input, c.capacity, c.frames, step);
      EXPECT_EQ(outcome.state, c.state) << c.why << " step " << step;
      EXPECT_EQ(outcome.frames, c.skipped) << c.why;
      if (c.state == CRTSPReplyReader::kDone || c.state == CRTSPReplyReader::kReading) {
        EXPECT_EQ(outcome.text, c.text) << c.why;
        EXPECT_EQ(outcome.used, c.used) << c.why << " step " << step;
      }
    }
  }
}

TEST(RTSPReplyText, StatusCodes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"RTSP/1.0 200 OK\r\n", 200},
      {"RTSP/1.0 401 Authorization Required\r\n", 401},
      {"RTSP/2.0 461 Unsupported transport\r\n", 461},
      {"RTSP/1.0 200\r\n", 200},
      {"HTTP/1.1 200 OK\r\n", -1},
      {"RTSP/1.0 20 OK\r\n", -1},
      {"RTSP/1.0 2000 OK\r\n", -1},
      {"RTSP/1.0 abc OK\r\n", -1},
      {"RTSP/ 200 OK\r\n", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(RTSP_StatusCode(c.text), c.code) << c.text;
}

TEST(RTSPReplyText, HeaderValuesAndParameters) {
  const std::string reply =
      "RTSP/1.0 200 OK\r\nCSeq: 4\r\ntransport:  RTP/AVP;unicast;client_port=4232-4233;server_port=6970-6971;"
      "ssrc=1A2b3C4d\r\nSession: 47112344;timeout=60\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
      "WWW-Authenticate: Digest realm=\"b\", nonce=\"c\"\r\n\r\nSession: body\r\n";
  std::string value;
  ASSERT_TRUE(RTSP_HeaderValue(reply, "Transport", &value));
  EXPECT_EQ(value, "RTP/AVP;unicast;client_port=4232-4233;server_port=6970-6971;ssrc=1A2b3C4d");
  EXPECT_EQ(RTSP_HeaderValues(reply, "WWW-Authenticate").size(), 2u);
  EXPECT_EQ(RTSP_HeaderValues(reply, "Session").size(), 1u);  // the body is no header
  EXPECT_FALSE(RTSP_HeaderValue(reply, "Content-Base", &value));
  int64_t number = 0;
  ASSERT_TRUE(RTSP_ParameterNumber("RTP/AVP;client_port=1-2;server_port=6970-6971", "server_port", &number));
  EXPECT_EQ(number, 6970);
  EXPECT_FALSE(RTSP_ParameterNumber("RTP/AVP;xserver_port=5", "server_port", &number));
  EXPECT_FALSE(RTSP_ParameterNumber("RTP/AVP;server_port=", "server_port", &number));
  ASSERT_TRUE(RTSP_ParameterNumber("server_port=99999999999999", "server_port", &number));
  EXPECT_EQ(number, INT32_MAX);
  EXPECT_EQ(RTSP_SessionId("47112344;timeout=60"), "47112344");
  EXPECT_EQ(RTSP_SessionId(std::string(256, 'S') + ";timeout=5"), std::string(255, 'S'));
  EXPECT_EQ(RTSP_TransportSSRC("RTP/AVP;ssrc=1A2b3C4d"), 0x1A2B3C4Du);
  EXPECT_EQ(RTSP_TransportSSRC("RTP/AVP;ssrc=00000001;mode=play"), 1u);
  EXPECT_EQ(RTSP_TransportSSRC("RTP/AVP;ssrc=" + std::string(25, '1')), 0u);
  EXPECT_EQ(RTSP_TransportSSRC("RTP/AVP;ssrc=xyz"), 0u);
  EXPECT_EQ(RTSP_TransportSSRC("RTP/AVP"), 0u);
}

TEST(RTSPReplyText, ReplyAnswersItsRequestByCSeq) {
  struct Case {
    const char* headers;
    bool answers;  // a reply to the request of CSeq 7
  } cases[] = {
      {"CSeq: 7\r\n", true},
      {"cseq:7  \r\n", true},
      {"", true},  // no CSeq at all
      {"CSeq: 6\r\n", false},
      {"CSeq: 8\r\n", false},
      {"CSeq: 07x\r\n", false},
      {"CSeq: \r\n", false},
      {"CSeq: 4294967303\r\n", false},  // 7 plus 2^32
      {"CSeq: 6\r\nCSeq: 7\r\n", false},
  };
  for (const Case& c : cases) {
    const std::string reply = std::string("RTSP/1.0 200 OK\r\n") + c.headers + "Session: 1\r\n\r\n";
    EXPECT_EQ(RTSP_ReplyAnswers(reply, 7), c.answers) << c.headers;
  }
}

TEST(RTSPLogin, ChallengeSchemes) {
  const std::string head = "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n";
  struct Case {
    const char* why;
    std::string headers;
    RTSPChallenge::Scheme scheme;
    const char* realm;
    const char* nonce;
  } cases[] = {
      {"Basic", "WWW-Authenticate: Basic realm=\"cams\"\r\n", RTSPChallenge::kBasic, "", ""},
      {"Digest", "WWW-Authenticate: Digest realm=\"cams\", nonce=\"n1\"\r\n", RTSPChallenge::kDigest, "cams", "n1"},
      {"Digest wins over an earlier Basic",
       "WWW-Authenticate: Basic realm=\"x\"\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", stale=FALSE\r\n",
       RTSPChallenge::kDigest, "r", "n"},
      {"Digest without nonce is not answered with Basic", "WWW-Authenticate: Digest realm=\"r\"\r\n",
       RTSPChallenge::kNone, "", ""},
      {"unterminated nonce", "WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\r\n", RTSPChallenge::kNone, "", ""},
      {"nonce longer than its field",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"" + std::string(256, 'n') + "\"\r\n", RTSPChallenge::kNone,
       "", ""},
      {"realm of 255 fits", "WWW-Authenticate: Digest realm=\"" + std::string(255, 'r') + "\", nonce=\"n\"\r\n",
       RTSPChallenge::kDigest, nullptr, "n"},
      {"no challenge", "", RTSPChallenge::kNone, "", ""},
      {"unknown scheme", "WWW-Authenticate: Bearer x\r\n", RTSPChallenge::kNone, "", ""},
  };
  for (const Case& c : cases) {
    RTSPChallenge challenge = RTSP_ParseChallenge(head + c.headers + "\r\n");
    EXPECT_EQ(challenge.scheme, c.scheme) << c.why;
    if (c.realm != nullptr) {
      EXPECT_EQ(challenge.realm, c.realm) << c.why;
    }
    EXPECT_EQ(challenge.nonce, c.nonce) << c.why;
    if (c.scheme == RTSPChallenge::kNone) {
      EXPECT_FALSE(challenge.error.empty()) << c.why;
    }
  }
}

TEST(RTSPLogin, AuthorizationLines) {
  // RFC 7617's example credentials.
  EXPECT_EQ(RTSP_BasicAuthorization("Aladdin", "open sesame"), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Response computed with Python's hashlib from RFC 2617's formulas (no qop).
  EXPECT_EQ(RTSP_DigestAuthorization("viewer", "secret", "KT Test Cameras", "a1b2c3d4e5f60718", "DESCRIBE",
                                     "rtsp://127.0.0.1:8554/cam"),
            "Authorization: Digest username=\"viewer\", realm=\"KT Test Cameras\", nonce=\"a1b2c3d4e5f60718\", "
            "uri=\"rtsp://127.0.0.1:8554/cam\", response=\"2504714b028b04d6ade3376d715713c7\"");
}

TEST(RTSPFrames, HeaderAndResynchronisation) {
  const uint8_t header[4] = {'$', 3, 0xFF, 0xFF};
  uint8_t channel = 0;
  uint16_t length = 0;
  ASSERT_TRUE(RTSP_ParseFrameHeader(header, &channel, &length));
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(length, 65535);
  const uint8_t text[4] = {'R', 'T', 'S', 'P'};
  EXPECT_FALSE(RTSP_ParseFrameHeader(text, &channel, &length));
  const std::string junk = "abc$def";
  EXPECT_EQ(RTSP_BytesBeforeFrame(Bytes(junk), junk.size()), 3u);
  EXPECT_EQ(RTSP_BytesBeforeFrame(Bytes(junk), 3), 3u);
}

TEST(RTSPFrames, NextStepOfTheInterleavedStream) {
  struct Case {
    const char* why;
    std::string bytes;
    RTSPFrameStep::Kind kind;
    size_t consumed;
    uint8_t channel;
    uint16_t length;
  } cases[] = {
      {"nothing", "", RTSPFrameStep::kNeedMore, 0, 0, 0},
      {"header cut", "$\x01\x00", RTSPFrameStep::kNeedMore, 0, 0, 0},
      {"payload cut", Frame(1, 10, 'p').substr(0, 9), RTSPFrameStep::kNeedMore, 0, 1, 10},
      {"whole frame", Frame(1, 10, '$') + "$", RTSPFrameStep::kFrame, 14, 1, 10},
      {"empty frame", Frame(0, 0, 'x'), RTSPFrameStep::kFrame, 4, 0, 0},
      {"longest frame", Frame(2, 65535, 'R'), RTSPFrameStep::kFrame, 65539, 2, 65535},
      {"reply", "RTSP/1.0 200 OK\r\n", RTSPFrameStep::kReply, 0, 0, 0},
      {"reply start cut", "RTS", RTSPFrameStep::kNeedMore, 0, 0, 0},
      {"junk up to the next '$'", "xyz$", RTSPFrameStep::kSkip, 3, 0, 0},
      {"junk up to a possible reply", "xyRTSP", RTSPFrameStep::kSkip, 2, 0, 0},
      {"an R that starts no reply", "RX$", RTSPFrameStep::kSkip, 2, 0, 0},
  };
  for (const Case& c : cases) {
    RTSPFrameStep step = RTSP_NextFrameStep(Bytes(c.bytes), c.bytes.size());
    EXPECT_EQ(step.kind, c.kind) << c.why;
    EXPECT_EQ(step.consumed, c.consumed) << c.why;
    if (c.kind == RTSPFrameStep::kFrame || c.length != 0) {
      EXPECT_EQ(step.channel, c.channel) << c.why;
      EXPECT_EQ(step.length, c.length) << c.why;
    }
  }
}

}  // namespace
