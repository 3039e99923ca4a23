#pragma once
// Thin kick element (kind 33): multipole kick, thin focusing, the kick and
// path terms of thin bending angles, a thin solenoid, a displacement and the
// optional half-angle frame turns; one template over the number type.

#include <optional>

#include "vok/integrators/s_def_kind.hpp"

namespace vok {

// Pointers into its element (p, an, bn, b_sol); the rest is its own. On
// real_8 the six strengths are real_8, the other own fields stay plain.
template <class T>
struct kickt3_g {
  magnet_chart* p = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;  // 1..nmul, integrated
  sim_utils::bounded_array<T>* bn = nullptr;
  std::optional<T> thin_h_foc;
  std::optional<T> thin_v_foc;
  std::optional<T> thin_h_angle;
  std::optional<T> thin_v_angle;
  std::optional<T> hf;
  std::optional<T> vf;
  std::optional<bool> patch;
  T* b_sol = nullptr;
  std::optional<double> ls;
  std::optional<double> dx;
  std::optional<double> dy;
  std::optional<double> pitch_x;  // carried, not applied
  std::optional<double> pitch_y;
};

}  // namespace vok

namespace vok::s_def_kind {

// The whole thin element. The real form with a node record stores the
// displaced (and turned) vector at slot 0 and twice at slot 1 in place of
// the kick; the solenoid step and the way back are still taken.
template <class T>
void kickt(const kickt3_g<T>& el, vec6<T>& x, const internal_state& k, mid_orbit* mid = nullptr);
void kicktr(const KICKT3& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void kicktp(const KICKT3P& el, vec6<real_8>& x, const internal_state& k);
// Code 0 forgets the own fields, -1 releases them (when thin_h_foc exists).
void zeror_kickt3(KICKT3& el, int code);
void zerop_kickt3(KICKT3P& el, int code);

}  // namespace vok::s_def_kind
