/*
 * Fills the start-up context, which keeps only a pointer to the asset table, so the table must
 * outlive it.
 */
#include "config/config.h"

namespace tb::config {

Context build_context(const AssetTable& assets) {
  Context c;
  c.assets = &assets;
  return c;
}

}  // namespace tb::config
