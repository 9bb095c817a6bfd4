// Reply collection rules of CHTMLPage: completion by header, length, chunking and terminator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "htmlpage.h"

namespace {

bool AppendText(CHTMLPage* page, const std::string& text) {
  return page->Append(text.data(), static_cast<int>(text.size()));
}

TEST(HTMLPage, CompletionByHeaderAndLength) {
  struct Case {
    const char* reply;
    bool complete;
    const char* why;
  } cases[] = {
      {"", false, "empty page"},
      {"HTTP/1.1 204 No Content\r\n\r\n", true, "204 without length is complete at once"},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc", false, "no length: complete only when the caller stops"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, "announced length arrived"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nabc", false, "one byte short"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false, "still short"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false, "header not finished"},
      {"HTTP/1.1 200 OK\r\nX: HTTP/1.1 204\r\n\r\n", false, "204 only counts in the status line"},
  };
  for (const Case& c : cases) {
    CHTMLPage page;
    // The empty page is tested without a call, because Append answers false for a length of 0.
    if (c.reply[0] != 0) {
      ASSERT_TRUE(AppendText(&page, c.reply));
    }
    EXPECT_EQ(page.IsComplete(), c.complete) << c.why;
    // An unfinished reply is not a failed one: none of these cases may set the failed state.
    EXPECT_FALSE(page.IsFailed()) << c.why;
  }
}

TEST(HTMLPage, ContentTypeIsUpperCased) {
  CHTMLPage page;
  ASSERT_TRUE(AppendText(&page, "HTTP/1.1 200 OK\r\nContent-Type:  text/html; charset=utf-8\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_TRUE(page.IsComplete());
  // The blanks after the colon are dropped, and the parameters are upper-cased along with the type
  // itself.
  EXPECT_STREQ(page.GetContentType(), "TEXT/HTML; CHARSET=UTF-8");
  // With a Content-Length of 0 the header, including its closing blank line, is the whole page.
  EXPECT_EQ(page.GetHeaderLength(), page.GetLength());
}

TEST(HTMLPage, ChunkedReplyIsDechunkedInPlace) {
  const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n";
  // Fed whole and fed byte by byte, the result is the same.
  for (int step : {1000, 1, 7}) {
    CHTMLPage page;
    std::string all = header + body;
    bool complete = false;
    // Completion is asked after each piece, as a reading loop would. Step 1000 delivers everything
    // at once, while 1 and 7 break size lines and line ends apart; substr shortens the last piece
    // by itself.
    for (size_t at = 0; at < all.size() && !complete; at += step) {
      ASSERT_TRUE(AppendText(&page, all.substr(at, step)));
      complete = page.IsComplete();
    }
    ASSERT_TRUE(complete) << step;
    // Only the chunk framing disappears. The header stays as received, Transfer-Encoding line
    // included, and the body is 5 + 3 = 8 bytes.
    EXPECT_EQ(std::string(page.GetData(), page.GetLength()), header + "helloabc") << step;
    EXPECT_EQ(page.GetBodyLength(), 8);
    EXPECT_STREQ(page.GetBody(), "helloabc");
  }
}

TEST(HTMLPage, BrokenFramingFailsThePage) {
  struct Case {
    const char* reply;
    bool failed;
    const char* why;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", true, "size not hexadecimal"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc", true, "size overflows"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7A12001\r\nabc", true, "size passes the cap"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nabc", false, "size beyond the bytes held"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", true, "negative length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n", true, "length beyond the cap"},
  };
  for (const Case& c : cases) {
    CHTMLPage page;
    // Append takes broken framing without complaint; the fault shows up only through IsFailed.
    ASSERT_TRUE(AppendText(&page, c.reply));
    EXPECT_FALSE(page.IsComplete()) << c.why;
    // The size 100 is hexadecimal, so 256 bytes are due and three are held: that page may still
    // finish and is not failed. 7A12001 is 128,000,001 and fails although its digits are valid.
    EXPECT_EQ(page.IsFailed(), c.failed) << c.why;
  }
}

TEST(HTMLPage, TerminatorSplitAcrossReads) {
  CHTMLPage page;
  ASSERT_TRUE(AppendText(&page, "data END"));
  // The first argument is the size of the last read, here the 8 bytes of "data END".
  EXPECT_FALSE(page.IsTerminated(8, "ENDMARK", 7));
  ASSERT_TRUE(AppendText(&page, "MARK"));
  // The terminator began in the earlier read but ends within the last 4 bytes, so the search has
  // to reach back before the last read.
  EXPECT_TRUE(page.IsTerminated(4, "ENDMARK", 7));
  // A terminator that ended before the last read does not count.
  ASSERT_TRUE(AppendText(&page, "xy"));
  EXPECT_FALSE(page.IsTerminated(2, "ENDMARK", 7));
}

TEST(HTMLPage, TerminatedByLengthAndStatus) {
  // The header name must match in each of these spellings. The six-byte terminator never occurs,
  // so the tenth body byte alone ends the page.
  for (const char* name : {"Content-Length", "Content-length", "CONTENT-LENGTH"}) {
    CHTMLPage page;
    std::string head = std::string("HTTP/1.1 200 OK\r\n") + name + ": 10\r\n\r\n";
    ASSERT_TRUE(AppendText(&page, head + "123456789"));
    EXPECT_FALSE(page.IsTerminated(1, "\r\n\r\n\r\n", 6)) << name;
    ASSERT_TRUE(AppendText(&page, "0"));
    EXPECT_TRUE(page.IsTerminated(1, "\r\n\r\n\r\n", 6)) << name;
  }
  CHTMLPage notFound;
  ASSERT_TRUE(AppendText(&notFound, "HTTP/1.1 404 Not Found\r\n"));
  // A 404 status line ends the page although neither the terminator nor the end of the header has
  // arrived.
  EXPECT_TRUE(notFound.IsTerminated(3, "zzz", 3));
  // A body that quotes the status text does not end the page.
  CHTMLPage quoting;
  ASSERT_TRUE(AppendText(&quoting, "HTTP/1.1 200 OK\r\n\r\n<p>404 Not Found</p>"));
  EXPECT_FALSE(quoting.IsTerminated(5, "zzz", 3));
}

TEST(HTMLPage, ChunkedEndPattern) {
  CHTMLPage page;
  // The page ends in LF CR LF 0 CR LF, the six bytes the pattern needs. The chunk's third data
  // byte is itself an LF; in the second page it is a "c", so the same chunk framing does not
  // match.
  ASSERT_TRUE(AppendText(&page, "HTTP/1.1 200 OK\r\n\r\n3\r\nab\n\r\n0\r\n"));
  EXPECT_TRUE(page.IsChunkedEnd(6));
  CHTMLPage other;
  ASSERT_TRUE(AppendText(&other, "HTTP/1.1 200 OK\r\n\r\n3\r\nabc\r\n0\r\n"));
  EXPECT_FALSE(other.IsChunkedEnd(6)) << "the pattern begins with the LF that ends the data";
}

TEST(HTMLPage, Redirects) {
  CKTString host("h"), path("/p");
  CHTMLPage found;
  ASSERT_TRUE(AppendText(&found, "HTTP/1.1 302 Found\r\nLocation: http://a/b\r\n\r\n"));
  // A 302 is not treated as a redirect even with a Location line, whereas 301 and 307 below are.
  EXPECT_FALSE(found.GetRedirect(&host, &path));

  CHTMLPage moved;
  ASSERT_TRUE(AppendText(&moved, "HTTP/1.1 301 Moved Permanently\r\nLocation: http://example.test:8080/x/y?z\r\n\r\n"));
  ASSERT_TRUE(moved.GetRedirect(&host, &path));
  // The scheme is dropped, the port stays with the host and the query stays with the path.
  EXPECT_TRUE(host.Equals("example.test:8080"));
  EXPECT_TRUE(path.Equals("/x/y?z"));

  CHTMLPage temporary;
  ASSERT_TRUE(AppendText(&temporary, "HTTP/1.1 307 Temporary\r\nLocation: http://only.host\r\n\r\n"));
  CKTString keptPath("/kept");
  ASSERT_TRUE(temporary.GetRedirect(&host, &keptPath));
  EXPECT_TRUE(host.Equals("only.host"));
  // A Location without a path leaves the caller's path as it was, so callers should pass in the
  // path they want kept.
  EXPECT_TRUE(keptPath.Equals("/kept"));
}

TEST(HTMLPage, Lines) {
  CHTMLPage page;
  ASSERT_TRUE(AppendText(&page, "first\r\nsecond line\r\nthird\nlast"));
  CKTString line;
  // A null cursor means the start of the page. Each successful read moves it past the line and its
  // break, which may be CR LF or a bare LF.
  const char* cursor = nullptr;
  ASSERT_TRUE(page.ReadLine(&line, &cursor));
  EXPECT_TRUE(line.Equals("first"));
  ASSERT_TRUE(page.ReadLine(&line, &cursor));
  EXPECT_TRUE(line.Equals("second line"));
  ASSERT_TRUE(page.ReadLine(&line, &cursor));
  EXPECT_TRUE(line.Equals("third"));
  EXPECT_FALSE(page.ReadLine(&line, &cursor)) << "a last line without a break is never delivered";

  EXPECT_TRUE(page.FindLineContaining("cond", &line));
  EXPECT_TRUE(line.Equals("second line"));
  EXPECT_FALSE(page.FindLineContaining("irs", &line)) << "a match in the first line";
  EXPECT_FALSE(page.FindLineContaining("ast", &line)) << "the data ends before a break";
  cursor = nullptr;
  ASSERT_TRUE(page.ReadLineContaining("hir", &line, &cursor));
  EXPECT_TRUE(line.Equals("third"));
  // The cursor now stands behind "third", so the earlier "second line" is out of reach for this
  // search.
  EXPECT_FALSE(page.ReadLineContaining("cond", &line, &cursor));
}

TEST(HTMLPage, GrowthStepsAndCap) {
  CHTMLPage page;
  std::string block(200000, 'x');
  ASSERT_TRUE(AppendText(&page, block));
  EXPECT_EQ(page.GetLength(), 200000);
  // One byte above the cap is refused outright, and the caller learns it only from the return
  // value.
  EXPECT_FALSE(page.Grow(CHTMLPage::kMaxCapacity + 1));
  EXPECT_FALSE(page.Append("x", 0));
}

}  // namespace
