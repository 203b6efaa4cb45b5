// The command table: one row per command (name, where it runs, body).
#pragma once

#include <span>
#include <string_view>

#include "ipc/args.h"
#include "ipc/reply.h"

namespace tb::commands {

enum class Runs {
  Now,   // in the dispatcher, on the calling thread
  Task,  // on the task pool
};

using Body = ipc::Reply (*)(const ipc::Call&);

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
ipc::Reply cmd_drop_result(const ipc::Call&);
ipc::Reply cmd_open_image(const ipc::Call&);
ipc::Reply cmd_open_bytes(const ipc::Call&);
ipc::Reply cmd_open_temp(const ipc::Call&);
ipc::Reply cmd_open_drop(const ipc::Call&);
ipc::Reply cmd_copy_image(const ipc::Call&);
// capture
ipc::Reply cmd_begin_capture(const ipc::Call&);
ipc::Reply cmd_overlay_info(const ipc::Call&);
ipc::Reply cmd_overlay_done(const ipc::Call&);
ipc::Reply cmd_overlay_grids_done(const ipc::Call&);
ipc::Reply cmd_scroll_control(const ipc::Call&);
ipc::Reply cmd_exclude_from_capture(const ipc::Call&);
// camera
ipc::Reply cmd_cam_begin(const ipc::Call&);
ipc::Reply cmd_cam_frame(const ipc::Call&);
ipc::Reply cmd_cam_finish(const ipc::Call&);
ipc::Reply cmd_cam_cancel(const ipc::Call&);
ipc::Reply cmd_stitch_files(const ipc::Call&);
// system and the small icon
ipc::Reply cmd_platform_info(const ipc::Call&);
ipc::Reply cmd_pictures_dir(const ipc::Call&);
ipc::Reply cmd_print_screen_taken(const ipc::Call&);
ipc::Reply cmd_open_keyboard_settings(const ipc::Call&);
ipc::Reply cmd_mini_expand(const ipc::Call&);
ipc::Reply cmd_hide_tooltip(const ipc::Call&);
ipc::Reply cmd_mini_get(const ipc::Call&);
ipc::Reply cmd_mini_set(const ipc::Call&);
ipc::Reply cmd_mini_menu(const ipc::Call&);
// library and export
ipc::Reply cmd_lib_bin(const ipc::Call&);
ipc::Reply cmd_lib_list(const ipc::Call&);
ipc::Reply cmd_lib_open(const ipc::Call&);
ipc::Reply cmd_lib_inbox(const ipc::Call&);
ipc::Reply cmd_lib_update(const ipc::Call&);
ipc::Reply cmd_lib_export(const ipc::Call&);
ipc::Reply cmd_lib_save_edited(const ipc::Call&);
ipc::Reply cmd_lib_auto_import(const ipc::Call&);
ipc::Reply cmd_lib_save_project(const ipc::Call&);
ipc::Reply cmd_export_image(const ipc::Call&);

}  // namespace tb::commands

namespace tb::commands {
// The stitching parameters a camera session gets for its mode (compared exactly).
state::CamParams cam_params_for(const std::string& mode);
}  // namespace tb::commands
