/*
 * Checks that text sealed by os_protect comes back through os_unprotect, that damaged values are
 * refused, and that the key file and its folder stay private. The key lives in a folder named by
 * KYV_PROTECT_DIR, which the fixture points at a temporary root and use_dir can switch in
 * mid-test. Sealed values start with kProtectMarker; a value without it is passed through as plain
 * text. ProtectText and UnprotectText are checked alongside as the forms that return the text
 * directly.
 */
#include "platform/os/protect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets its own key folder under a fresh temporary root.
class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kyv-protect-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Neither level of this path exists yet, so the first os_protect has to create the folders as
    // well as the key.
    use_dir(root_ + "/a/kyv");
  }
  void TearDown() override {
    unsetenv("KYV_PROTECT_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The variable is changed between calls in the same process, so the key in use must follow it at
  // the next call.
  void use_dir(const std::string& dir) {
    dir_ = dir;
    setenv("KYV_PROTECT_DIR", dir.c_str(), 1);
  }
  std::string root_;
  std::string dir_;
};

TEST_F(ProtectTest, RoundTripsAnyBytes) {
  struct Row {
    const char* name;
    std::string plain;
  };
  const Row rows[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"nul and high bytes", std::string("a\0\xff\xe0\x98", 5)},
      {"password", "secret password"},
      {"long", std::string(10000, 'q')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string stored = os_protect(r.plain);
    ASSERT_EQ(stored.substr(0, kProtectMarker.size()), kProtectMarker);
    // Long enough that a chance match inside the base64 cannot happen.
    if (r.plain.size() >= 8) {
      EXPECT_EQ(stored.find(r.plain), std::string::npos);
    }
    // Starting from junk shows that the output is really written, above all for the empty text.
    std::string back = "junk";
    ASSERT_TRUE(os_unprotect(stored, &back));
    EXPECT_EQ(back, r.plain);
    EXPECT_EQ(UnprotectText(ProtectText(r.plain)), r.plain);
  }
  // A fresh nonce each time: the same text never gives the same value.
  EXPECT_NE(os_protect("same"), os_protect("same"));
}

TEST_F(ProtectTest, UnmarkedValueIsReadAsItIs) {
  // The marker has to match exactly at the start: a missing colon, capitals or a leading blank all
  // make the value plain text, and reading it counts as success.
  const std::string rows[] = {"", "plain old password", "prot1", "PROT1:abc",
                              " prot1:AAAA"};
  for (const std::string& v : rows) {
    SCOPED_TRACE(v);
    std::string back = "junk";
    ASSERT_TRUE(os_unprotect(v, &back));
    EXPECT_EQ(back, v);
    EXPECT_EQ(UnprotectText(v), v);
  }
}

TEST_F(ProtectTest, DamagedOrForeignValueFailsCleanly) {
  const std::string good = os_protect("secret");
  const std::string body = good.substr(kProtectMarker.size());
  // The first character of the last base64 group lies wholly in the tag.
  std::string flipped_tag = good;
  char& t = flipped_tag[good.size() - 4];
  // Picks a letter that differs from the present one, so the value is changed whatever the random
  // nonce produced.
  t = t == 'A' ? 'B' : 'A';
  std::string flipped_mid = good;
  // Twenty base64 characters stand for 15 bytes, so this one changes the sixteenth byte of the
  // decoded body.
  char& c = flipped_mid[kProtectMarker.size() + 20];
  c = c == 'A' ? 'B' : 'A';
  struct Row {
    const char* name;
    std::string stored;
  };
  // The first rows break the form of the value; the last two stay well-formed base64 and can be
  // caught only by the authentication tag.
  const Row rows[] = {
      {"marker only", std::string(kProtectMarker)},
      {"shorter than nonce and tag", std::string(kProtectMarker) + "AAAA"},
      {"not base64", std::string(kProtectMarker) + "!!!!" + body.substr(4)},
      {"bad length", good.substr(0, good.size() - 1)},
      {"padding inside", std::string(kProtectMarker) + "AA==" + body},
      {"tag changed", flipped_tag},
      {"ciphertext changed", flipped_mid},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string back = "junk";
    EXPECT_FALSE(os_unprotect(r.stored, &back));
    // A failure must clear the output, so a caller that ignores the result does not go on with old
    // or half-decoded text.
    EXPECT_EQ(back, "");
    EXPECT_EQ(UnprotectText(r.stored), "");
  }

  // Another user's key: a value sealed under a different key file.
  use_dir(root_ + "/other/kyv");
  std::string back = "junk";
  // The new folder does not hold the key that sealed good, so the value cannot be opened here
  // although it is intact.
  EXPECT_FALSE(os_unprotect(good, &back));
  EXPECT_EQ(back, "");
}

TEST_F(ProtectTest, KeyFileIsPrivateAndKept) {
  const std::string stored = os_protect("x");
  ASSERT_FALSE(stored.empty());
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string key = dir_ + "/protect.key";
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Only the key file stays behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  // A temporary file left over from creating the key would show up as a second entry.
  EXPECT_EQ(entries, 1);
}

TEST_F(ProtectTest, LooseFolderIsTightenedAndBadKeyRefused) {
  // A folder someone left open is closed to 0700 before the key is made.
  ASSERT_TRUE(fs::create_directories(dir_));
  // Set explicitly, because create_directories goes through the umask and might already give a
  // tighter mode.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_FALSE(os_protect("x").empty());
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A key file of the wrong size is not used.
  use_dir(root_ + "/bad/kyv");
  ASSERT_TRUE(fs::create_directories(dir_));
  // The temporary stream is flushed and closed at the end of this statement, so os_protect finds
  // the five bytes on disk.
  std::ofstream(dir_ + "/protect.key") << "short";
  // Failure is an empty string; a real result is never empty, since even sealed empty text carries
  // the marker.
  EXPECT_EQ(os_protect("x"), "");
  std::string back = "junk";
  // Forty A's are well-formed base64 for 30 bytes, so the refusal does not come from the encoding.
  EXPECT_FALSE(os_unprotect(std::string(kProtectMarker) + std::string(40, 'A'), &back));
}

TEST_F(ProtectTest, KeyFolderFollowsEnvironment) {
  unsetenv("KYV_PROTECT_DIR");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the pointer from getenv may no longer hold the old value after setenv.
  const std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_CONFIG_HOME", "/cfg/x", 1);
  EXPECT_EQ(os_protect_dir(), "/cfg/x/kyv/");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  if (home && *home) {
    std::string h = home;
    // The expected path has a single slash after the home folder whether or not HOME ends in one.
    if (h.back() != '/') h += '/';
    EXPECT_EQ(os_protect_dir(), h + ".config/kyv/");
  }
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  setenv("KYV_PROTECT_DIR", "/tmp/p", 1);
  // The override is taken as the folder itself: only the closing slash is added, not the kyv part.
  EXPECT_EQ(os_protect_dir(), "/tmp/p/");
}

}  // namespace
