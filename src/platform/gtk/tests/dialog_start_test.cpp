/*
 * Checks where a file dialog opens and which name it proposes, using a fixed map in place of the
 * disk, so the result does not depend on the machine. A second table checks which user folder a
 * page's file input starts in, judged by the types it accepts.
 */
#include "platform/gtk/dialog_start.h"

#include <map>

#include <gtest/gtest.h>

using namespace tb::gtk;

TEST(DialogStart, NeverTheWorkingFolder) {
  const std::map<std::string, std::string> fs = {
      {"/", "dir"},
      {"/home", "dir"},
      {"/home/u", "dir"},
      {"/home/u/Pictures", "dir"},
      {"/home/u/Pictures/Tamberlyn", "dir"},
      {"/home/u/Pictures/Tamberlyn/shot.png", "file"},
  };
  // Answers "dir" or "file", and an empty string for a path that is not there; dialog_start learns
  // about the disk through this alone.
  const auto exists = [&](const std::string& p) {
    auto it = fs.find(p);
    return it == fs.end() ? std::string() : it->second;
  };
  const std::string pics = "/home/u/Pictures";
  struct Case {
    const char* what;
    std::string wanted;
    bool save;
    DialogStart want;
  };
  // With save set, a missing file keeps its name: for Tamberlyn/new/a.png, "new" is not in the
  // map, so the folder becomes Tamberlyn and the name stays a.png. When opening, the missing
  // gone.png leaves the name empty.
  const Case cases[] = {
      {"nothing asked: the fallback", "", false, {pics, ""}},
      {"a bare name to save: the fallback, with the name", "Tamberlyn 2026.png", true, {pics, "Tamberlyn 2026.png"}},
      {"a folder", "/home/u/Pictures/Tamberlyn", false, {"/home/u/Pictures/Tamberlyn", ""}},
      {"a file to save into a folder",
       "/home/u/Pictures/Tamberlyn/a.png",
       true,
       {"/home/u/Pictures/Tamberlyn", "a.png"}},
      {"a folder not made yet: its nearest parent",
       "/home/u/Pictures/Tamberlyn/new/a.png",
       true,
       {"/home/u/Pictures/Tamberlyn", "a.png"}},
      {"an existing file to open is selected",
       "/home/u/Pictures/Tamberlyn/shot.png",
       false,
       {"/home/u/Pictures/Tamberlyn", "shot.png"}},
      {"a missing file to open: its folder, nothing selected",
       "/home/u/Pictures/Tamberlyn/gone.png",
       false,
       {"/home/u/Pictures/Tamberlyn", ""}},
      {"a bare name to open: the fallback", "x.png", false, {pics, ""}},
      {"nothing of the path exists below the root", "/nowhere/at/all.png", true, {"/", "all.png"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dialog_start(c.wanted, c.save, exists, pics), c.want) << c.what;
}

TEST(DialogStart, FileInputsOpenInTheFolderOfWhatTheyTake) {
  const struct {
    std::vector<std::string> types;
    InputFolder want;
  } cases[] = {
      {{"image/*"}, InputFolder::Pictures},
      {{"video/*"}, InputFolder::Videos},
      {{"video/mp4", "video/webm"}, InputFolder::Videos},
      {{"video/*", "image/*"}, InputFolder::Pictures},
      {{}, InputFolder::Pictures},
  };
  for (const auto& c : cases) EXPECT_EQ(input_folder(c.types), c.want) << c.types.size();
}
