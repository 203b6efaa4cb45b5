// Keeping item folders whole across crashes and failed writes: the editor's project and
// base picture saved as one pair, and what an item folder holds once its picture is
// missing. Callers hold the item's lock.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "library/store.h"

namespace tb::library {

using StepHook = std::function<void(std::string_view)>;

// project.json and base.png change together: both are written into ".tb-pair.tmp", which
// one rename makes ".tb-pair" (the commit), and are then moved into place. `base` holds
// the new base picture's bytes, or none to remove base.png. "" or the failure's text;
// after a failure before the commit nothing has changed.
std::string save_project_pair(const Path& folder, std::string_view project,
                              std::optional<std::span<const uint8_t>> base, const StepHook& step);

// Finishes a pair committed before a crash, or drops one that was not: afterwards
// project.json and base.png belong together. "" or the text of a move that failed.
std::string finish_pending_pair(const Path& folder, const StepHook& step = {});

// The picture of the user's edits in an item folder without its original: base.png, else
// edited.png, when it is a regular file that decodes. `flattened` when it is edited.png,
// which holds the project's marks drawn into it.
struct EditsPicture {
  codec::Picture picture;
  bool flattened = false;
};
std::optional<EditsPicture> picture_from_edits(const Path& folder);

// Before edited.png becomes an item's picture: its project (whose marks are drawn into it)
// and a base.png that could not serve are renamed to "project.flattened.json" and
// "base.unreadable.png" ("... 2.json" and on when taken), so that opening the item lays no
// mark twice and the user's files stay. "" or the text of a rename that failed.
std::string set_aside_flattened_edits(const Path& folder);

// True when the folder holds anything beyond a record, a thumbnail and our temporaries:
// the user's marks, base or edited picture, or a file that is not the library's.
bool holds_users_files(const Path& folder);

// A write failure ("... (os error 28)") in words for the page: "the disk is full".
std::string failure_in_words(const std::string& failure);

}  // namespace tb::library
