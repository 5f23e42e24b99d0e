// Listing the card's tree: directory order, paths as built while descending,
// the share-entry limit three levels down, and the room in the path buffer.
#include <cstring>
#include <vector>

#include "log_card.h"

namespace logtest {
namespace {

// The room a listing from "/" can need: three levels of "/" and a long name.
constexpr size_t kRoom = 1 + 3 * (1 + 255) + 1;

std::vector<char> pathBuffer(const char* start, size_t capacity = kRoom) {
  std::vector<char> buf(capacity, '\0');
  std::strcpy(buf.data(), start);
  return buf;
}

TEST_F(LogCard, ListingGoesInDirectoryOrderWithThePathBeforeEachName) {
  simulatorCard("x=1\n");
  bootWithLog();
  auto path = pathBuffer("/");
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.getDir(path.data(), path.size()); }),
            "/ config.txt\n//2021Mar05T142233 MXQ001.000\n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_STREQ(path.data(), "/");  // restored after each descent
}

TEST_F(LogCard, ListingDescendsDepthFirst) {
  cardWith({"/a", "/a/b", "/c"}, {{"/a/b/deep.txt", ""}, {"/a/mid.txt", ""}, {"/top.txt", ""}, {"/c/z.txt", ""}});
  bootRegistered();
  auto path = pathBuffer("/");
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.getDir(path.data(), path.size()); }),
            "//a/b deep.txt\n//a mid.txt\n//c z.txt\n/ top.txt\n");
  EXPECT_EQ(res, FR_OK);
}

struct QuietCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* start;
  FRESULT result;
};

class QuietListing : public LogCard, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietListing, ReturnsTheCodeAndPrintsNothing) {
  cardWith({"/empty"});
  bootRegistered();
  auto path = pathBuffer(GetParam().start);
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.getDir(path.data(), path.size()); }), "");
  EXPECT_EQ(res, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Paths, QuietListing,
                         ::testing::Values(QuietCase{"MissingPath", "/nothere", FR_NO_PATH},
                                           QuietCase{"EmptyDirectory", "/empty", FR_OK}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogCard, ListingWithoutRegistrationReturnsNotEnabled) {
  cardWith();
  boot();
  auto path = pathBuffer("/");
  EXPECT_EQ(log.getDir(path.data(), path.size()), FR_NOT_ENABLED);
}

// With its two parents open no share entry is left for the third level: the
// whole listing ends there, and every directory opened on the way is closed.
TEST_F(LogCard, ThirdLevelBelowTheRootEndsTheListingWithTooManyOpenFiles) {
  cardWith({"/0", "/a", "/a/b", "/a/b/c"}, {{"/0/zero.txt", ""}, {"/a/b/c/f.txt", ""}, {"/later.txt", ""}});
  bootRegistered();
  auto path = pathBuffer("/");
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.getDir(path.data(), path.size()); }), "//0 zero.txt\n");
  EXPECT_EQ(res, FR_TOO_MANY_OPEN_FILES);
  EXPECT_STREQ(path.data(), "//a/b/c");  // the level that failed

  FIL f1, f2;
  EXPECT_EQ(f_open(&f1, "/later.txt", FA_READ), FR_OK);
  EXPECT_EQ(f_open(&f2, "/0/zero.txt", FA_READ), FR_OK);
  f_close(&f1);
  f_close(&f2);
}

struct RoomCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  size_t capacity;
  std::string printed;
  FRESULT result;
};

class ListingRoom : public LogCard, public ::testing::WithParamInterface<RoomCase> {};

// The buffer is exactly as large as the case says, so a write past it is
// caught by the address sanitizer as well as by the check.
TEST_P(ListingRoom, NeverWritesPastThePathBuffer) {
  cardWith({"/2021Mar05T142233"}, {{"/2021Mar05T142233/MXQ001.000", "h"}});
  bootRegistered();
  const RoomCase& c = GetParam();
  auto path = pathBuffer("/", c.capacity);
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.getDir(path.data(), path.size()); }), c.printed);
  EXPECT_EQ(res, c.result);
  EXPECT_STREQ(path.data(), "/");
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, ListingRoom,
    ::testing::Values(RoomCase{"JustEnough", 19, "//2021Mar05T142233 MXQ001.000\n", FR_OK},
                      RoomCase{"OneShort", 18, "", FR_INVALID_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

// Names of the longest kind at every level: the room rule holds, and the
// listing without a capacity assumes it.
TEST_F(LogCard, LongestNamesFitTheRoomRule) {
  cardWith();
  bootRegistered();
  const std::string n1(255, 'a'), n2(255, 'b'), n3(255, 'c');
  ASSERT_EQ(f_mkdir(("/" + n1).c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(("/" + n1 + "/" + n2).c_str()), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, ("/" + n1 + "/" + n2 + "/" + std::string(255, 'f')).c_str(), FA_CREATE_NEW | FA_WRITE),
            FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_mkdir(("/" + n1 + "/" + n2 + "/" + n3).c_str()), FR_OK);

  for (bool withCapacity : {true, false}) {
    auto path = pathBuffer("/");
    FRESULT res = FR_OK;
    const std::string out = console([&] {
      res = withCapacity ? log.getDir(path.data(), path.size()) : log.getDir(path.data());
    });
    EXPECT_EQ(out, "//" + n1 + "/" + n2 + " " + std::string(255, 'f') + "\n") << withCapacity;
    EXPECT_EQ(res, FR_TOO_MANY_OPEN_FILES) << withCapacity;
    EXPECT_EQ(std::strlen(path.data()), kRoom - 1) << withCapacity;
  }
}

}  // namespace
}  // namespace logtest

