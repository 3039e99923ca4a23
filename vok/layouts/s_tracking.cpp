#include "vok/layouts/s_tracking.hpp"

#include "vok/layouts/s_tracking_impl.hpp"

namespace vok::s_tracking {

void patch_fibr(const fibre& c, std::array<double, 6>& x, const internal_state& k, bool exact, bool entering) {
  patch_fib(c, x, k, exact, entering);
}
void patch_fibp(const fibre& c, std::array<real_8, 6>& x, const internal_state& k, bool exact, bool entering) {
  patch_fib(c, x, k, exact, entering);
}
void mis_fibr(const fibre& c, std::array<double, 6>& x, const internal_state& k, bool exact, bool entering) {
  mis_fib(c, x, k, exact, entering);
}
void mis_fibp(const fibre& c, std::array<real_8, 6>& x, const internal_state& k, bool exact, bool entering) {
  mis_fib(c, x, k, exact, entering);
}
void energy_patchr(std::array<double, 6>& x, double p_old, double beta_old, double p_new, double beta_new,
                   const internal_state& k) {
  energy_patch(x, p_old, beta_old, p_new, beta_new, k);
}
void energy_patchp(std::array<real_8, 6>& x, double p_old, double beta_old, double p_new, double beta_new,
                   const internal_state& k) {
  energy_patch(x, p_old, beta_old, p_new, beta_new, k);
}

void track_fibre_r(fibre& c, std::array<double, 6>& x, const internal_state& k, mid_orbit* mid) {
  fibre_step(c, x, k, mid);
}
void track_fibre_p(fibre& c, std::array<real_8, 6>& x, const internal_state& k) { fibre_step(c, x, k, nullptr); }

void track_fibre_based_r(std::array<double, 6>& x, const internal_state& k, fibre& f1, fibre* f2) {
  fibre_based(x, k, f1, f2);
}
void track_fibre_based_p(std::array<real_8, 6>& x, const internal_state& k, fibre& f1, fibre* f2) {
  fibre_based(x, k, f1, f2);
}

void track_layout_flag_r(layout& r, std::array<double, 6>& x, int i1, int i2, const internal_state& k,
                         mid_orbit* mid) {
  layout_walk(r, x, i1, i2, k, mid);
}
int track_layout_flag_rf(layout& r, std::array<double, 6>& x, int i1, int i2, const internal_state& k,
                         mid_orbit* mid) {
  layout_walk(r, x, i1, i2, k, mid);
  int flag = 0;
  definition::produce_aperture_flag(flag);
  return flag;
}
void track_layout_flag_p(layout& r, std::array<real_8, 6>& x, int i1, int i2, const internal_state& k) {
  layout_walk(r, x, i1, i2, k, nullptr);
}
int track_layout_flag_pf(layout& r, std::array<real_8, 6>& x, int i1, int i2, const internal_state& k) {
  layout_walk(r, x, i1, i2, k, nullptr);
  int flag = 0;
  definition::produce_aperture_flag(flag);
  return flag;
}
void track_layout_flag_r1(layout& r, std::array<double, 6>& x, int i1, const internal_state& k, mid_orbit* mid) {
  layout_walk(r, x, i1, one_turn_stop<double>(r, i1), k, mid);
}
int track_layout_flag_r1f(layout& r, std::array<double, 6>& x, int i1, const internal_state& k, mid_orbit* mid) {
  return track_layout_flag_rf(r, x, i1, one_turn_stop<double>(r, i1), k, mid);
}
void track_layout_flag_p1(layout& r, std::array<real_8, 6>& x, int i1, const internal_state& k) {
  layout_walk(r, x, i1, one_turn_stop<real_8>(r, i1), k, nullptr);
}
int track_layout_flag_p1f(layout& r, std::array<real_8, 6>& x, int i1, const internal_state& k) {
  return track_layout_flag_pf(r, x, i1, one_turn_stop<real_8>(r, i1), k);
}

}  // namespace vok::s_tracking
