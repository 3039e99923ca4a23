// Time patches that make the path between RF cavities match the reference.

#include <array>
#include <cmath>
#include <optional>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::s_fitting_new {

namespace {

std::array<double, 6> CLOSED_ORBIT{};
s_status::internal_state STATE{};
fibre* F2 = nullptr;

bool is_cavity(const fibre* f) { return f != nullptr && f->mag != nullptr && f->mag->kind == 34; }

struct time_offsets {
  double z;
  double beta;
};

void add_exit(fibre* f, short flag, time_offsets d) {
  if (f == nullptr || f->patch == nullptr) return;
  patch& p = *f->patch;
  p.time = flag;
  p.b_l = p.b_l.value_or(0) + d.z;
  p.b_t = p.b_t.value_or(0) + d.z / d.beta;
}

void add_entrance(fibre* f, std::optional<short> flag, time_offsets d) {
  if (f == nullptr || f->patch == nullptr) return;
  patch& p = *f->patch;
  if (flag) p.time = *flag;
  p.a_l = p.a_l.value_or(0) + d.z;
  p.a_t = p.a_t.value_or(0) + d.z / d.beta;
}

void clear_time_patches(layout& ring) {
  fibre* f = ring.start;
  for (int i = 0; i < ring.n.value_or(0) && f != nullptr; ++i, f = f->next) {
    if (f->patch == nullptr) continue;
    f->patch->time = 0;
    f->patch->a_t = 0;
    f->patch->b_t = 0;
    f->patch->a_l = 0;
    f->patch->b_l = 0;
  }
}

}  // namespace

namespace detail {

void time_patches_about(layout& ring, const s_status::internal_state& state, const std::array<double, 6>& closed,
                        double tmax, bool cavity_only, int& n_entrance, int& n_exit) {
  n_entrance = 0;
  n_exit = 0;
  CLOSED_ORBIT = closed;
  CLOSED_ORBIT[5] = 0;
  const int n = ring.n.value_or(0);
  F2 = nullptr;
  if (cavity_only) {
    fibre* f = ring.start;
    for (int i = 0; i < n && f != nullptr; ++i, f = f->next)
      if (is_cavity(f)) F2 = f;
  }
  fibre* p = ring.start;
  fibre* ended = ring.start;
  for (int i = 1; i <= n && p != nullptr; ++i) {
    fibre* q = p->next;
    vok_spin::track_layout_flag_spin12r_x(ring, CLOSED_ORBIT, state, i, i + 1);
    double& z = CLOSED_ORBIT[5];
    const time_offsets d{z, *p->beta0};
    if (cavity_only) {
      if (is_cavity(q)) {
        add_exit(p, 2, d);
        ++n_exit;
      } else if (is_cavity(p)) {
        if (p == F2) {
          // the path since the last cavity enters the next fibre
          add_entrance(q, 1, d);
          ++n_entrance;
        }
        z = 0;
      }
    } else {
      if (is_cavity(q)) {
        add_entrance(q, 1, d);
        ++n_entrance;
      } else if (is_cavity(p)) {
        add_exit(p, 3, d);
        ++n_exit;
        z = 0;
      } else if (std::abs(z) > tmax) {
        add_exit(p, 2, d);
        ++n_exit;
        z = 0;
      }
    }
    ended = q;
    p = q;
  }
  const double z = CLOSED_ORBIT[5];
  if (!cavity_only) {
    fibre* last = ring.end;
    if (last != nullptr) {
      add_exit(last, 2, {z, *last->beta0});
      ++n_exit;
    }
  } else if (F2 != nullptr && ended != nullptr) {
    add_entrance(F2->next, std::nullopt, {z, *ended->beta0});
  }
}

}  // namespace detail

void find_time_patch(layout& ring, const s_status::internal_state& state, std::optional<double> tmax,
                     std::optional<bool> cavity_only, std::optional<bool> reset, int* n_entrance, int* n_exit) {
  if (reset.value_or(false)) clear_time_patches(ring);
  STATE = state + s_status::nocavity0 - s_status::radiation0 - s_status::spin0 - s_status::time0;
  CLOSED_ORBIT = {};
  if (ring.start == nullptr) return;
  if (mirso_fix)
    find_orbit_layout_noda_object(CLOSED_ORBIT, STATE, 1e-8, 1, ring.start);
  else
    find_orbit_layout_noda_object_orig(CLOSED_ORBIT, STATE, 1e-8, 1, ring.start);
  int ne = 0, nx = 0;
  detail::time_patches_about(ring, STATE, CLOSED_ORBIT, tmax.value_or(1e40), cavity_only.value_or(true), ne, nx);
  if (n_entrance != nullptr) *n_entrance = ne;
  if (n_exit != nullptr) *n_exit = nx;
}

}  // namespace vok::s_fitting_new
