/*
 * Drives xdg_known_folder through a fake environment and real files in a temporary folder. The
 * steps build on each other: defaults under HOME, then a user-dirs.dirs file, then a rewritten
 * one, and at last neither HOME nor that file.
 */
#include "runtime/known_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fake_shell.h"

namespace tb::runtime::testing {

using ipc::testing::TempDir;

using ipc::KnownFolder;
namespace {

TEST(KnownFolders, XdgUserDirsAndBaseDirectories) {
  TempDir tmp;
  const std::string home = (tmp.path / "home").string();
  const std::string config = (tmp.path / "cfg").string();
  std::map<std::string, std::string> vars{{"HOME", home}};
  // Looks in vars at each call, so a later edit of the map changes what the next get() sees.
  EnvLookup env = [&](const char* n) -> std::optional<std::string> {
    auto it = vars.find(n);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  using K = KnownFolder;
  auto get = [&](K k) { return xdg_known_folder(k, "org.example.app", env); };
  // Nothing configured: the usual defaults under HOME.
  EXPECT_EQ(get(K::Pictures), std::filesystem::path(home) / "Pictures");
  EXPECT_EQ(get(K::Documents), std::filesystem::path(home) / "Documents");
  EXPECT_EQ(get(K::Config), std::filesystem::path(home) / ".config" / "org.example.app");
  EXPECT_EQ(get(K::Temp), std::filesystem::path(home) / ".cache" / "org.example.app" / "tmp");
  // user-dirs.dirs under XDG_CONFIG_HOME, as xdg-user-dirs writes it.
  vars["XDG_CONFIG_HOME"] = config;
  // A relative cache path must not be used: Temp is expected under HOME's .cache before and after
  // this.
  vars["XDG_CACHE_HOME"] = "relative/ignored";
  std::filesystem::create_directories(config);
  // The stream is a temporary, closed at the end of the statement, so the text is written out
  // before get() reads it.
  std::ofstream(config + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                               "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
  EXPECT_EQ(get(K::Pictures), std::filesystem::path(home) / "Bilder");
  EXPECT_EQ(get(K::Documents), std::nullopt);  // set to HOME: switched off
  EXPECT_EQ(get(K::Config), std::filesystem::path(config) / "org.example.app");
  EXPECT_EQ(get(K::Temp), std::filesystem::path(home) / ".cache" / "org.example.app" / "tmp");
  // Reopening truncates the file, so the earlier lines are gone. The absolute path is expected
  // without its trailing slash.
  std::ofstream(config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"/srv/pics/\"\nXDG_DOCUMENTS_DIR=\"docs\"\n";
  EXPECT_EQ(get(K::Pictures), std::filesystem::path("/srv/pics"));
  EXPECT_EQ(get(K::Documents), std::nullopt);  // not a path this format allows
  // XDG_CONFIG_HOME is still set here, but Pictures and Temp have no base left to default to.
  vars.erase("HOME");
  std::filesystem::remove(config + "/user-dirs.dirs");
  EXPECT_EQ(get(K::Pictures), std::nullopt);
  EXPECT_EQ(get(K::Temp), std::nullopt);
}

}  // namespace
}  // namespace tb::runtime::testing
