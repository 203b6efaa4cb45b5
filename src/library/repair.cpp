/*
 * Carries a project and its base picture through a staged folder, one committing rename and
 * separate moves into place, so an interruption leaves either the old pair or enough to complete
 * the new one. save_project_pair ends in finish_pending_pair, and a later call to the latter
 * resumes from what still lies in the committed folder. The other functions pick a replacement
 * picture from the edits, rename files that must not be used beside it, and put failures into
 * words. Nothing here takes a lock, so calls on one folder must not overlap.
 */
#include "library/repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/files.h"

namespace tb::library {

namespace {

// Both folders sit inside the item folder, so the commit and the later moves are renames within
// one directory tree, not copies.
constexpr const char* kStage = ".tb-pair.tmp";
constexpr const char* kPair = ".tb-pair";
constexpr const char* kNoBase = "no-base";  // in a pair: base.png is to go

void note(const StepHook& step, std::string_view name) {
  if (step) step(name);
}

bool exists_here(const Path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Puts renames in the folder on disk, since syncing a file does not sync its directory entry. Best
// effort: failures are not reported.
void fsync_folder(const Path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string could_not_write(const Path& p, const std::string& reason) {
  return "could not write " + p.string() + ": " + reason;
}

}  // namespace

// Until this succeeds, a new base.png may stand beside an old project.json, so it has to run
// before the two are read together. A failed move returns with the pair folder still there, and
// the next call tries again.
std::string finish_pending_pair(const Path& folder, const StepHook& step) {
  if (exists_here(folder / kStage)) remove_tree(folder / kStage);  // never committed: the old pair stands
  const Path pair = folder / kPair;
  struct stat st {};
  if (::lstat(pair.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(pair.c_str());
    return "";
  }
  // Each move is done once; a crash between two of them repeats only what is left.
  if (is_regular_here(pair / "base.png")) {
    if (::rename((pair / "base.png").c_str(), (folder / "base.png").c_str()) != 0)
      return could_not_write(folder / "base.png", os_error(errno));
    note(step, "save-project:base-moved");
  }
  // The marker is not moved away, so a repeated run unlinks base.png again, which does no harm
  // when it is already gone.
  if (exists_here(pair / kNoBase)) {
    ::unlink((folder / "base.png").c_str());
    note(step, "save-project:base-removed");
  }
  if (is_regular_here(pair / "project.json")) {
    if (::rename((pair / "project.json").c_str(), (folder / "project.json").c_str()) != 0)
      return could_not_write(folder / "project.json", os_error(errno));
    note(step, "save-project:project-moved");
  }
  // The moves must reach the disk before the pair folder goes, because that folder is what a later
  // call resumes from.
  fsync_folder(folder);
  remove_tree(pair);
  return "";
}

std::string save_project_pair(const Path& folder, std::string_view project,
                              std::optional<std::span<const uint8_t>> base, const StepHook& step) {
  // An earlier committed pair has to be moved out first: the commit below cannot rename a folder
  // onto one that still has files in it. This call also clears an old stage, which would make
  // mkdir fail.
  if (std::string e = finish_pending_pair(folder, step); !e.empty()) return e;
  const Path stage = folder / kStage;
  // The reason is turned into text before the call, so remove_tree cannot disturb errno. The
  // message names the final file, not the staged one.
  auto fail = [&](const char* name, const std::string& reason) {
    remove_tree(stage);
    return could_not_write(folder / name, reason);
  };
  if (::mkdir(stage.c_str(), 0755) != 0) return fail("project.json", os_error(errno));
  if (std::string e = codec::write_file_atomic((stage / "project.json").string(), as_bytes(project)); !e.empty())
    return fail("project.json", e);
  note(step, "save-project:project-staged");
  // Without a base, an empty marker file is staged, so that the removal of base.png is committed
  // together with the new project.
  const std::string e = base ? codec::write_file_atomic((stage / "base.png").string(), *base)
                             : codec::write_file_atomic((stage / kNoBase).string(), {});
  if (!e.empty()) return fail("base.png", e);
  note(step, "save-project:base-staged");
  if (::rename(stage.c_str(), (folder / kPair).c_str()) != 0) return fail("project.json", os_error(errno));
  fsync_folder(folder);
  note(step, "save-project:committed");
  // From here the save is committed: an error returned now means a move is outstanding, not that
  // the old pair was kept.
  return finish_pending_pair(folder, step);
}

// A base.png that is missing, refused or undecodable falls through to edited.png; nullopt means
// neither served.
std::optional<EditsPicture> picture_from_edits(const Path& folder) {
  for (const char* name : {"base.png", "edited.png"}) {
    std::optional<std::string> bytes = read_item_file(folder / name);
    if (!bytes) continue;
    codec::PictureResult pic = codec::decode_picture(as_bytes(*bytes));
    if (pic.ok()) return EditsPicture{std::move(pic.picture), std::string_view(name) == "edited.png"};
  }
  return std::nullopt;
}

namespace {

// Renames `name` to the first free "<stem>.<ext>", "<stem> 2.<ext>", ... of the folder; a
// missing file is no failure. Nothing is renamed over another file.
std::string set_aside(const Path& folder, const char* name, const std::string& stem, const std::string& ext) {
  // With project.json, "project.flattened" and "json", n = 1 tries "project.flattened.json" and n
  // = 2 "project.flattened 2.json". After 999 taken names it gives up with EEXIST.
  if (!exists_here(folder / name)) return "";
  for (int n = 1; n < 1000; ++n) {
    std::string file = stem;
    if (n > 1) file += " " + std::to_string(n);
    file += '.';
    file += ext;
    const Path to = folder / file;
    // rename would silently replace an existing file, so a taken name is skipped first; a dangling
    // link counts as taken too.
    if (exists_here(to)) continue;
    if (::rename((folder / name).c_str(), to.c_str()) != 0) return could_not_write(to, os_error(errno));
    return "";
  }
  return could_not_write(folder / (stem + "." + ext), os_error(EEXIST));
}

}  // namespace

std::string set_aside_flattened_edits(const Path& folder) {
  // The project goes first: a crash after it leaves a base that still cannot serve, never
  // marks to be laid over the picture they are drawn into.
  if (std::string e = set_aside(folder, "project.json", "project.flattened", "json"); !e.empty()) return e;
  if (std::string e = set_aside(folder, "base.png", "base.unreadable", "png"); !e.empty()) return e;
  fsync_folder(folder);
  return "";
}

bool holds_users_files(const Path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return true;  // cannot tell: keep it
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // A leftover ".tb-pair" or ".tb-pair.tmp" is not on this list, so either one counts as the
    // user's.
    if (name == "." || name == ".." || name == "item.json" || name == "thumb.jpg" || is_our_temporary(name)) continue;
    found = true;
    break;
  }
  ::closedir(dir);
  return found;
}

// Text without a trailing number gives 0 and, like an unlisted number, comes back unchanged.
std::string failure_in_words(const std::string& failure) {
  switch (os_error_number(failure)) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the disk is read-only";
    case EACCES:
    case EPERM: return "Tamberlyn may not write to the library folder";
    case EIO: return "the disk reported an error";
    case EFBIG: return "the picture is too large for the disk";
    default: return failure;
  }
}

}  // namespace tb::library
