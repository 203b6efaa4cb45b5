/*
 * Ties each command name to the function that carries it out and to the place where it runs. The
 * table is constant, so lookups need no lock and the pointers and spans handed out stay valid
 * while the program runs. This code only describes commands; honouring `runs` and calling `body`
 * is up to whoever looks them up.
 */
#include "commands/commands.h"

#include <array>

namespace tb::commands {

namespace {

constexpr auto N = Runs::Now;
constexpr auto T = Runs::Task;

// The size must match the rows: too many do not compile, but too few leave a row with an empty
// name and a null body. The order has no effect on lookups as long as the names are unique.
const std::array<Command, 36> kCommands = {{
    {"lib_bin", T, cmd_lib_bin},
    {"lib_list", T, cmd_lib_list},
    {"lib_open", T, cmd_lib_open},
    {"mini_get", N, cmd_mini_get},
    {"mini_set", N, cmd_mini_set},
    {"cam_begin", N, cmd_cam_begin},
    {"cam_frame", N, cmd_cam_frame},
    {"open_temp", T, cmd_open_temp},
    {"open_drop", T, cmd_open_drop},
    {"lib_inbox", T, cmd_lib_inbox},
    {"mini_menu", N, cmd_mini_menu},
    {"cam_finish", N, cmd_cam_finish},
    {"cam_cancel", N, cmd_cam_cancel},
    {"copy_image", N, cmd_copy_image},
    {"open_image", N, cmd_open_image},
    {"open_bytes", N, cmd_open_bytes},
    {"lib_update", T, cmd_lib_update},
    {"lib_export", T, cmd_lib_export},
    {"mini_expand", N, cmd_mini_expand},
    {"drop_result", N, cmd_drop_result},
    {"hide_tooltip", N, cmd_hide_tooltip},
    {"overlay_info", N, cmd_overlay_info},
    {"overlay_done", N, cmd_overlay_done},
    {"export_image", N, cmd_export_image},
    {"stitch_files", T, cmd_stitch_files},
    {"pictures_dir", N, cmd_pictures_dir},
    {"begin_capture", N, cmd_begin_capture},
    {"platform_info", N, cmd_platform_info},
    {"scroll_control", N, cmd_scroll_control},
    {"lib_save_edited", T, cmd_lib_save_edited},
    {"lib_auto_import", T, cmd_lib_auto_import},
    {"lib_save_project", T, cmd_lib_save_project},
    {"overlay_grids_done", N, cmd_overlay_grids_done},
    {"print_screen_taken", N, cmd_print_screen_taken},
    {"exclude_from_capture", N, cmd_exclude_from_capture},
    {"open_keyboard_settings", N, cmd_open_keyboard_settings},
}};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

// A linear scan; null means that there is no such command.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace tb::commands
