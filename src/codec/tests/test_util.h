// Fixture access for the codec tests.
#pragma once

#include <string>
#include <vector>

#include "codec/codec.h"

namespace tb::codec::test {

std::string fixture_dir();
Bytes read_fixture(const std::string& name);
// The picture a fixture must decode to (written by scripts/make-codec-fixtures.py).
Picture expected_for(const std::string& name);
// A picture with varied colours and alpha, deterministic.
Picture pattern(uint32_t w, uint32_t h, bool with_alpha = true);
// Largest difference of any byte.
int max_diff(const Picture& a, const Picture& b);

}  // namespace tb::codec::test
