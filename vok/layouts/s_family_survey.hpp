#pragma once
// Survey of fibres and layouts: a magnet placed again from its chart, a
// fibre carried through its patches, chart and magnet, stretches of a
// layout surveyed fibre after fibre, the recording pass of one fibre and
// the frames of its integration nodes.

#include <array>
#include <optional>

#include "vok/tracking/s_frame.hpp"

namespace vok {
struct fibre;
struct layout;
struct mid_frames;
struct mid_orbit;
namespace s_status {
struct internal_state;
}
}  // namespace vok

namespace vok::s_family {

// c's magnet frame placed from its chart (kinds 30-52, 55-58; others a
// message only); the elementp's frame then copies the element's. Patches are
// not touched; nothing without a chart.
void survey_no_patch(fibre& c, magnet_frame* mf = nullptr, mid_frames* frames = nullptr);
// The frames of c's integration nodes, from a survey started before the
// entrance patch so that the chart frame comes back unchanged. A node list
// that does not match the survey stops the run (664-670, 888).
void fill_survey_one_fibre(fibre& c);
// Hands the frames a recording pass left in m to c's nodes, with the checks
// of fill_survey_one_fibre; i_fibre is c's position, named when the count of
// body stations does not match.
void give_node_frames(fibre& c, const mid_orbit& m, int i_fibre = 1);
// The frame before c's entrance patch: c's chart entry pair (dir 1: a, ent;
// else b, exi) carried back through that patch.
void unpatched_entrance(const fibre& c, basis3& ent, point3& a);

// (ent, a) carried from c's entrance to its exit: entrance patch, chart frame
// written, magnet placed, exit patch; the girder frame moved along.
void survey_fibre(fibre& c, basis3& ent, point3& a, bool no_girder = false, bool skip_entrance_patch = false,
                  mid_frames* frames = nullptr);
// Fibres at positions i1..i2-1 (on past the end of a ring when i2 < i1),
// from (ent, a), or from the first fibre's chart frame when either is
// absent; a non-neutral first entrance patch is then skipped.
void survey_exist_planar_ij(layout& r, int i1, int i2, const basis3* ent = nullptr, const point3* a = nullptr);
void survey_exist_planar_i(layout& r, int i1, const basis3* ent = nullptr, const point3* a = nullptr);
void survey_exist_planar_l_new(layout& r, const basis3* ent = nullptr, const point3* a = nullptr);
// x through c's magnet alone; with m, the stages recorded and the fibre
// surveyed from m's slot -7 (or only path lengths without want_frames).
void track_fibre_rr(fibre& c, std::array<double, 6>& x, const s_status::internal_state& k, mid_orbit* m = nullptr);

}  // namespace vok::s_family
