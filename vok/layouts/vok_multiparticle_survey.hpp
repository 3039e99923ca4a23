#pragma once
// Frames of the integration nodes: node by node (entrance patch, fringe,
// body step, exit patch; misalignment and the field-map frames of kinds 56
// and 58) and for fibres and layouts, which then refresh the middle frames of
// the chart and magnet frames. The nodes of a fibre run entrance patch,
// entrance fringe, nst body steps, exit fringe, exit patch.

#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok {
struct fibre;
struct layout;
struct integration_node;
}  // namespace vok

namespace vok::vok_multiparticle {

// Each step stores (a, ent) as the node's entrance frame, moves them through
// the node and stores the result as its exit frame.
void survey_integration_node_p1(integration_node& t, point3& a, basis3& ent);
void survey_integration_fringe(integration_node& t, point3& a, basis3& ent);
// The frame change of a super drift: at its entrance fringe going forward,
// undone at its exit fringe going backward; elsewhere nothing.
void survey_integration_special_superdrift(integration_node& t, point3& a, basis3& ent);
// Kinds 53, 54 and outside 30..58 stop the run.
void survey_integration_node_case0(integration_node& t, point3& a, basis3& ent);
void survey_integration_node_p2(integration_node& t, point3& a, basis3& ent);
// (b, x) = (a, ent) carried through c's misalignment on entering or leaving
// its magnet; the outputs may be the inputs. No chart: no move.
void mis_survey(const point3& a, const basis3& ent, const fibre& c, point3& b, basis3& x, bool entering);
// Into the field-map frame at end 1, out of it at any other end.
void adjust_pancake_frame(const pancake& o, point3& a, basis3& ent, int end);
void adjust_tovin_frame(const tovin& o, point3& a, basis3& ent, int end);

// The nodes of c from (a, ent), which are read only; then the middle frames
// of its chart and magnet frames. The fibre's node layout must exist.
void survey_integration_fibre(fibre& c, const point3& a, const basis3& ent);
// The same without the two patch nodes (they and the entrance and exit
// frames of the chart and magnets keep their values).
void survey_integration_fibre_no_patch(fibre& c, const point3& a, const basis3& ent);
// p1 from (a0, ent0), each defaulting to p1's chart entrance, then the
// following fibres, each from its predecessor's last node, up to p2 (not
// surveyed) or, without p2, round to p1.
void survey_integration_layout(fibre& p1, fibre* p2 = nullptr, const point3* a0 = nullptr,
                               const basis3* ent0 = nullptr);

}  // namespace vok::vok_multiparticle
