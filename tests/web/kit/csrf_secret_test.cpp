// The file that keeps the CSRF secret: made private on first use, the same
// secret after that, and a file that holds no secret refused with its name.
#include "web/kit/csrf_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "web/kit/csrf.h"

namespace moorlet {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(CsrfSecret, MadeOnceKeptPrivateAndReadBack) {
  testing::TempDir dir;
  const std::string path = dir.file("data/csrf_secret");
  const CsrfSecret made = load_or_create_csrf_secret(path);
  EXPECT_EQ(fs::file_size(path), CSRF_SECRET_BYTES);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_NE(made.bytes, CsrfSecret{}.bytes);
  EXPECT_EQ(fs::directory_iterator(dir.file("data"))->path().filename(), "csrf_secret");  // no temporary left

  // Tokens made before a restart are still ours after it.
  const std::string token = new_csrf_token(made);
  ::chmod(path.c_str(), 0644);
  const CsrfSecret loaded = load_or_create_csrf_secret(path);
  EXPECT_EQ(loaded.bytes, made.bytes);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(is_own_csrf_token(loaded, token));
  EXPECT_FALSE(is_own_csrf_token(random_csrf_secret(), token));

  for (const std::string& text : {std::string(), std::string(31, 'x'), std::string(33, 'x')}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
      load_or_create_csrf_secret(path);
      ADD_FAILURE() << text.size() << " bytes taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace moorlet
