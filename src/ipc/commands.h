// The command table: one row per command (name, where it runs, body).
#pragma once

#include <span>
#include <string_view>

#include "ipc/args.h"
#include "ipc/reply.h"

namespace tb::ipc {

enum class Runs {
  Now,   // in the dispatcher, on the calling thread
  Task,  // on the task pool
};

using Body = Reply (*)(const Call&);

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Every command, looked up by exact, case-sensitive name.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Bodies, grouped by the file that holds them.
// results and opening pictures
Reply cmd_drop_result(const Call&);
Reply cmd_open_image(const Call&);
Reply cmd_open_bytes(const Call&);
Reply cmd_open_temp(const Call&);
Reply cmd_open_drop(const Call&);
Reply cmd_copy_image(const Call&);
// capture
Reply cmd_begin_capture(const Call&);
Reply cmd_overlay_info(const Call&);
Reply cmd_overlay_done(const Call&);
Reply cmd_overlay_grids_done(const Call&);
Reply cmd_scroll_control(const Call&);
Reply cmd_exclude_from_capture(const Call&);
// camera
Reply cmd_cam_begin(const Call&);
Reply cmd_cam_frame(const Call&);
Reply cmd_cam_finish(const Call&);
Reply cmd_cam_cancel(const Call&);
Reply cmd_stitch_files(const Call&);
// system and the small icon
Reply cmd_platform_info(const Call&);
Reply cmd_pictures_dir(const Call&);
Reply cmd_print_screen_taken(const Call&);
Reply cmd_open_keyboard_settings(const Call&);
Reply cmd_mini_expand(const Call&);
Reply cmd_mini_get(const Call&);
Reply cmd_mini_set(const Call&);
Reply cmd_mini_menu(const Call&);
// library and export
Reply cmd_lib_bin(const Call&);
Reply cmd_lib_list(const Call&);
Reply cmd_lib_open(const Call&);
Reply cmd_lib_inbox(const Call&);
Reply cmd_lib_update(const Call&);
Reply cmd_lib_export(const Call&);
Reply cmd_lib_save_edited(const Call&);
Reply cmd_lib_auto_import(const Call&);
Reply cmd_lib_save_project(const Call&);
Reply cmd_export_image(const Call&);

}  // namespace tb::ipc

namespace tb::ipc {
// The stitching parameters a camera session gets for its mode (compared exactly).
state::CamParams cam_params_for(const std::string& mode);
}  // namespace tb::ipc

namespace tb::ipc {
// Pictures/Tamberlyn, else Documents/Tamberlyn, else empty; neither created nor checked.
std::string default_save_folder(Shell& shell);
}  // namespace tb::ipc
