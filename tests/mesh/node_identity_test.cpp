// The node identity file: created once with owner-only bits, loaded unchanged
// on every later start, its bits repaired when someone loosened them.
#include "mesh/node_identity.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "mesh/mesh_constants.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(NodeIdentityTest, NewIdentityIsSavedOwnerOnlyAndStaysTheSame) {
  testing::TempDir dir;
  const std::string path = dir.file("data/nested/" + std::string(IDENTITY_FILE));
  reticulum::Identity created = load_or_create_identity_at(path);
  EXPECT_EQ(stat_of(path).st_mode & 0777, 0600u);
  reticulum::Identity loaded = load_or_create_identity_at(path);
  EXPECT_EQ(loaded.hash(), created.hash());
  EXPECT_TRUE(loaded.has_private_key());

  testing::TempDir elsewhere;
  EXPECT_NE(load_or_create_identity_at(elsewhere.file(IDENTITY_FILE)).hash(), created.hash());
}

TEST(NodeIdentityTest, LooseBitsAreSetToOwnerOnlyAndOwnerOnlyFilesAreNotTouched) {
  testing::TempDir dir;
  const std::string path = dir.file(IDENTITY_FILE);
  reticulum::Identity saved = reticulum::Identity::create();
  saved.save(path);

  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(load_or_create_identity_at(path).hash(), saved.hash());
  EXPECT_EQ(stat_of(path).st_mode & 0777, 0600u);

  // chmod reports an attribute change even to the same bits, and the kernel
  // queues the report before chmod returns: none queued shows the file was
  // left alone.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_ATTRIB | IN_MODIFY), 0);
  EXPECT_EQ(load_or_create_identity_at(path).hash(), saved.hash());
  alignas(inotify_event) char events[4096];
  const ssize_t queued = ::read(watch, events, sizeof events);
  EXPECT_TRUE(queued < 0 && errno == EAGAIN) << "the owner-only file was changed";
  ::close(watch);
}

}  // namespace
}  // namespace moorlet
