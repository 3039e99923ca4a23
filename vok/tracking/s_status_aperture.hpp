#pragma once
// Aperture shapes of a magnet and the per-position aperture lists along it.
//
// Memory: the seven fields of a shape are cells that exist together or not
// at all (`r` marks which); a list entry owns its shape.

#include <array>
#include <memory>
#include <optional>

#include "sim_utils/misc/re_allocate_mod.hpp"

namespace vok::polymorphic_taylor {
struct real_8;
}

namespace vok {

struct magnet_chart;

// kind: 0 none, 1 elliptic, 2 rectangular, 3 rect-ellipse, 4 marguerite, 5
// racetrack, 6 reserved. pos: which magnet ends test it, through dir*pos (0
// both, -1 entrance, 1 exit).
struct madx_aperture {
  std::optional<int> pos;
  std::optional<int> kind;
  sim_utils::bounded_array<double> r;  // 1..2; unallocated: no fields
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> dx;
  std::optional<double> dy;
};

struct s_aperture {
  std::unique_ptr<madx_aperture> aperture;
};

}  // namespace vok

namespace vok::s_status {

// The `pos` of every new aperture.
inline int aperture_pos_default = 0;

// Forgets the fields without freeing (they are values: the record empties).
void null_a(madx_aperture& a);
// a = a new record with default fields; a record held before is freed.
void alloc_a(std::unique_ptr<madx_aperture>& a);
// Frees the fields when `r` exists; the record stays.
void dealloc_a(madx_aperture& a);
// Copies into the target's fields, `r` as far as the target's runs.
void equal_a(madx_aperture& target, const madx_aperture& source);
// a = entries 1..max(n, 0), each a new record (a copy of tmpl when given);
// a list held before is freed.
void alloc_s_aperture(sim_utils::bounded_array<s_aperture>& a, int n, const madx_aperture* tmpl = nullptr);
// Frees every entry and the list, which is unallocated afterwards.
void kill_s_aperture(sim_utils::bounded_array<s_aperture>& a);


// Loss tests of a particle against an aperture (only while
// check_madx_aperture and aperture_flag are on): on a loss xlost takes the
// vector (its constant parts), check_stable and stable_da go down and
// messagelost takes the text; the vector is never changed. Kind 6 stops the
// run (222); kinds outside 1..6, or a record without fields, test nothing.
template <class T>
void check_aperture(const madx_aperture& a, const std::array<T, 6>& v);
void check_aperture_r(const madx_aperture& a, const std::array<double, 6>& v);
void check_aperture_p(const madx_aperture& a, const std::array<polymorphic_taylor::real_8, 6>& v);
// Entrance of body step pos (1..nst) against the chart's per-position list,
// read backwards for any dir other than 1.
template <class T>
void check_s_aperture(const magnet_chart& p, int pos, const std::array<T, 6>& v);
void check_s_aperture_r(const magnet_chart& p, int pos, const std::array<double, 6>& v);
void check_s_aperture_p(const magnet_chart& p, int pos, const std::array<polymorphic_taylor::real_8, 6>& v);
// Exit of the last body step (pos = nst): entry nst + 1 forward, 1 backward.
template <class T>
void check_s_aperture_out(const magnet_chart& p, int pos, const std::array<T, 6>& v);
void check_s_aperture_out_r(const magnet_chart& p, int pos, const std::array<double, 6>& v);
void check_s_aperture_out_p(const magnet_chart& p, int pos, const std::array<polymorphic_taylor::real_8, 6>& v);

}  // namespace vok::s_status
