#include "platform/x11/x11_platform.h"
namespace tb::platform::x11 {
std::unique_ptr<Platform> open_x11_platform(const X11Options&, std::string* error) { if (error) *error = "not yet"; return nullptr; }
bool last_grab_used_shm(Platform&) { return false; }
}
