// The application handle that command bodies, workers and the picture scheme are given.
#pragma once

#include "state/state.h"
#include "ipc/services.h"
#include "ipc/shell.h"

namespace tb::ipc {

struct Env {
  state::AppState& state;
  Shell& shell;
  CaptureService& capture;
  LibraryService& library;
  ExportService& exporter;
  CameraService& camera;
};

// An Env with the fallbacks filled in for the services left null.
Env make_env(state::AppState& state, Shell& shell, const Services& services);

}  // namespace tb::ipc
