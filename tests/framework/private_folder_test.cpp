// The page store's folders: made owner-only below the folder the user named,
// never through a link, also while someone swaps a folder for one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/private_folder.hpp"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& at) {
  struct ::stat info {};
  EXPECT_EQ(::lstat(at.c_str(), &info), 0) << at;
  return info.st_mode & 07777;
}

struct PrivateFolders : ::testing::Test {
  fs::path home = fs::path(::testing::TempDir()) /
                  ("private-folders-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path elsewhere = home.string() + "-elsewhere";
  void SetUp() override {
    for (const auto& at : {home, elsewhere}) {
      fs::remove_all(at);
      fs::create_directories(at);
      ::chmod(at.c_str(), 0755);
    }
  }
  void TearDown() override {
    fs::remove_all(home);
    fs::remove_all(elsewhere);
  }
  std::string store() { return framework::make_private_folders(home, {"data", "app.id"}); }
};

TEST_F(PrivateFolders, AreMadeOrTightenedToTheOwnerAlone) {
  const mode_t old_mask = ::umask(0);  // what mkdir would give is not what counts
  EXPECT_EQ(store(), (home / "data" / "app.id").string());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(home / "data"), 0700u);
  EXPECT_EQ(mode_of(home / "data" / "app.id"), 0700u);
  EXPECT_EQ(mode_of(home), 0755u) << "the named folder is the user's";
  // Made wider by an earlier version: made owner-only, its files kept.
  std::ofstream(home / "data" / "app.id" / "kept") << "x";
  ::chmod((home / "data").c_str(), 0755);
  ::chmod((home / "data" / "app.id").c_str(), 0777);
  EXPECT_EQ(store(), (home / "data" / "app.id").string());
  EXPECT_EQ(mode_of(home / "data"), 0700u);
  EXPECT_EQ(mode_of(home / "data" / "app.id"), 0700u);
  EXPECT_TRUE(fs::exists(home / "data" / "app.id" / "kept"));
}

// What stands at a folder's name and is no folder of the user's own is
// refused, named, and left as it was; nothing lands where a link leads.
TEST_F(PrivateFolders, ALinkOrAnotherUsersFolderOnTheWayIsRefusedAndNotFollowed) {
  const struct {
    const char* name;
    std::function<void()> make;
    std::string said;
    bool needs_root = false;
  } cases[] = {
      {"the store a link", [&] {
         fs::create_directory(home / "data");
         fs::create_directory_symlink(elsewhere, home / "data" / "app.id");
       }, "the folder " + (home / "data" / "app.id").string() + " is a link: the store's files would live where it leads"},
      {"data a link", [&] { fs::create_directory_symlink(elsewhere, home / "data"); },
       "the folder " + (home / "data").string() + " is a link: the store's files would live where it leads"},
      {"the store a dangling link", [&] {
         fs::create_directory(home / "data");
         fs::create_directory_symlink(elsewhere / "missing", home / "data" / "app.id");
       }, "the folder " + (home / "data" / "app.id").string() + " is a link: the store's files would live where it leads"},
      {"the store a file", [&] {
         fs::create_directory(home / "data");
         std::ofstream(home / "data" / "app.id") << "x";
       }, "the folder " + (home / "data" / "app.id").string() + " is not a folder"},
      {"data another user's", [&] {
         fs::create_directory(home / "data");
         ASSERT_EQ(::chown((home / "data").c_str(), 65534, 65534), 0);
       }, "the folder " + (home / "data").string() + " belongs to another user (uid 65534)", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(home / "data");
    c.make();
    try {
      store();
      ADD_FAILURE() << c.name << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.said) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
    EXPECT_EQ(mode_of(elsewhere), 0755u) << c.name;
  }
  try {
    framework::make_private_folders((home / "missing").string(), {"app.id"});
    ADD_FAILURE() << "a missing folder was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "the folder " + (home / "missing").string() + " cannot be opened: No such file or directory");
  }
}

// data/ swapped for a link to elsewhere and back, as fast as it goes, while
// the store is made again and again: each making either is refused or makes
// the store in a real folder, and nothing ever lands elsewhere.
TEST_F(PrivateFolders, ASwapOfAFolderForALinkIsNeverFollowed) {
  fs::create_directory(home / "data");
  fs::create_directory_symlink(elsewhere, home / "swap");
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!done) {
      ASSERT_EQ(::renameat2(AT_FDCWD, (home / "data").c_str(), AT_FDCWD, (home / "swap").c_str(), RENAME_EXCHANGE), 0);
      ++swaps;
    }
  });
  int made = 0, refused = 0;
  while (made + refused < 4000 || made == 0 || refused == 0) {
    try {
      store();
      ++made;
    } catch (const std::runtime_error&) {
      ++refused;
    }
    if (made + refused > 400000) break;
  }
  done = true;
  swapper.join();
  EXPECT_GT(swaps, 0);
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

}  // namespace
