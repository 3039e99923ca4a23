#pragma once
// Node orbit and frame records: the vector and the global frame at every
// entrance stage, body node and exit stage of one fibre, reused fibre after
// fibre, and the path length at each body node.
//
// Slots: orbits -6..n+6, frames -7..n+6, path lengths -1..n, n the largest
// nst of what was sized for (at least 3). `pos` is one integer shared by the
// orbit and its frame record.

#include <array>
#include <memory>
#include <optional>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok {

struct fibre;
struct layout;

struct mid_frames {
  int* pos = nullptr;
  sim_utils::bounded_array<point3> a;     // -7..n+6
  sim_utils::bounded_array<basis3> ent;   // -7..n+6
  fibre* parent_fibre = nullptr;
  sim_utils::bounded_array<double> s;     // -1..n
  std::unique_ptr<bool> want_frames;
};

struct mid_orbit {
  std::unique_ptr<int> pos;
  std::optional<std::array<int, 4>> ipos;  // first/last entrance, first/last exit slot
  sim_utils::bounded_array<std::array<double, 6>> x;  // -6..n+6
  std::unique_ptr<mid_frames> f;
  fibre* parent_fibre = nullptr;
};

// Sized for the largest nst of r's fibres (at least 3), everything zero.
void alloc_midr(mid_orbit& m, const layout& r);
// Frees everything allocation made.
void kill_midr(mid_orbit& m);
// Slot i takes x and becomes pos; outside -6..n+6 the index is printed and
// the run stops (8).
void xmidr(mid_orbit& m, const std::array<double, 6>& x, int i);
// x = slot i; outside the slots the run stops (10).
void gmidr(const mid_orbit& m, std::array<double, 6>& x, int i);
// Stores the frame parts given into slot i; outside -7..n+6 the index is
// printed and nothing stored.
void xframe(mid_frames& f, const basis3* ent, const point3* a, int i);
// The basis and origin of slot i; outside the slots the run stops (345).
void g_frame(const mid_frames& f, basis3& ent, point3& a, int i);
// Sum of the design lengths of r's fibres, magnets of kind 53 left out.
void get_length(const layout& r, double& l);

struct magnet_chart;
struct element;
namespace s_status {
struct internal_state;
}

// The element dispatch (layouts/s_def_element_track.cpp); x through the
// whole magnet, m handed to the kind's routine, which records the body slots.
void trackr(element& el, std::array<double, 6>& x, const s_status::internal_state& k, mid_orbit* m = nullptr);

// --- survey of a chart and of a magnet's inside ----------------------------
// From the chart frame's end where the particle enters (dir 1: a, ent; else
// b, exi): completes the chart frame, builds the magnet frame (tilt, then
// the chart's d_in/ang_in) into p's frame when p has one, checks d_out and
// ang_out against it (a message only). mf receives the magnet frame before
// the misalignment. With frames: the four end nodes and the body nodes.
void survey_chart(chart& c, magnet_chart& p, int dir, magnet_frame* mf = nullptr, mid_frames* frames = nullptr);
// Body nodes 0..n (n = pos - 6) of frames' fibre: their frames when wanted,
// their path lengths always; s(-1) then grows by ld. With n < 1 only the
// first node. No frame at all stops the run (330); kinds 53, 54 and outside
// 30..58 stop it (778).
void survey_inner_mag(mid_frames& f);

namespace s_def_all_kinds {
// Sized for the fibre alone: n = max(3, its nst).
void alloc_fibre(mid_orbit& m, const fibre& c);
}  // namespace s_def_all_kinds

}  // namespace vok
