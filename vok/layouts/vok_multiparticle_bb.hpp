#pragma once
// Placing a beam-beam kick on a node of a layout's node layout, by position
// or by the point in space nearest to a body node; the node gets a record at
// its start values when it has none. Only body nodes (case 0) and beam-beam
// nodes (case 3) take a kick.

#include "vok/tracking/s_frame.hpp"

namespace vok {
struct layout;
struct integration_node;
}  // namespace vok

namespace vok::vok_multiparticle {

// The node at position ipos when ipos > 0, else the first whose ideal
// interval [s(1), next's s(1)) holds s; the node layout is built when absent.
void s_locate_beam_beam(layout& r, double s, int ipos, integration_node*& t, bool& found);
// The body node whose entrance origin is nearest to point, or the last body
// node of the previous fibre when point lies upstream of that origin; the
// node layout is built and surveyed when needed. extra is not read.
void locate_beam_beam(layout& r, const point3& point, double extra, integration_node*& t, bool& found);

}  // namespace vok::vok_multiparticle
