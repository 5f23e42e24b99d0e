// Which receiver lines may set the clock.
#include <gtest/gtest.h>

#include <cstring>

#include "InitPlatformState.h"

namespace {

bool valid(const char* line) {
  uint8_t buf[128] = {};
  const size_t n = std::strlen(line);
  std::memcpy(buf, line, n);
  return isValidTimeReply(buf, n);
}

TEST(TimeReply, RealReceiverRepliesPass) {
  EXPECT_TRUE(valid("$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18\r\n"));
  EXPECT_TRUE(valid("$PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21*3E\r\n"));
  EXPECT_TRUE(valid("$PUBX,04,235960.00,311221,0,0,18,0,0,0\r\n"));  // a leap second, no checksum
}

TEST(TimeReply, LinesThatWouldSetAWrongTimeAreRefused) {
  const char* refused[] = {
      // a flipped byte: the checksum no longer agrees
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*19\r\n",
      "$PUBX,04,073924.00,131014,113903.99,1814,16,495176,342.504,21*18\r\n",
      // a checksum marker without two hex digits
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*G1\r\n",
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*",
      // another sentence delivered as the reply
      "$PUBX,00,202920.00,1932.33821,N,15555.72641,W,451.876,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,17,0,0*62\r\n",
      "$GPRMC,073824.00,A,1932.33821,N,15555.72641,W,0.1,,131014,,,A*7B\r\n",
      // fields out of the calendar, or not digits
      "$PUBX,04,243824.00,131014,0,0,18,0,0,0\r\n",
      "$PUBX,04,076024.00,131014,0,0,18,0,0,0\r\n",
      "$PUBX,04,073861.00,131014,0,0,18,0,0,0\r\n",
      "$PUBX,04,073824.00,001014,0,0,18,0,0,0\r\n",
      "$PUBX,04,073824.00,321014,0,0,18,0,0,0\r\n",
      "$PUBX,04,073824.00,131314,0,0,18,0,0,0\r\n",
      "$PUBX,04,073824.00,130014,0,0,18,0,0,0\r\n",
      "$PUBX,04,07:824.00,131014,0,0,18,0,0,0\r\n",
      "$PUBX,04,,,,,,,,\r\n",
      "\n",
  };
  for (const char* line : refused) EXPECT_FALSE(valid(line)) << line;
}

TEST(TimeReply, ALineFillingTheWholeBufferIsJudgedWithinIt) {
  uint8_t buf[128];
  std::memset(buf, '0', sizeof buf);
  std::memcpy(buf, "$PUBX,04,073824.00,131014,", 26);
  buf[127] = '*';  // a marker with no room for its digits
  EXPECT_FALSE(isValidTimeReply(buf, sizeof buf));
}

}  // namespace
