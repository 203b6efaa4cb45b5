// The grids worker as the windowed program's capture service runs it: the run's events,
// control bar and results go through the application's shell and results store.
#pragma once

#include "capture/service.h"
#include "scroll/mosaic.h"

namespace tb::grids {

capture::GridsWorker windowed_grids_worker(scroll::MosaicFactory make_mosaic);

}  // namespace tb::grids
