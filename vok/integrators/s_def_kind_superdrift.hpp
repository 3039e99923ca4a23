#pragma once
// Super drift (kind 57): a drift carrying its own change of frame, and the
// patch drift step that applies it; one template over the number type.

#include <array>
#include <optional>

#include "vok/integrators/s_def_kind.hpp"

namespace vok {

// p and l point into the element; the patch is its own (angles, shift and
// the factors on y, py stay plain on real_8 too).
template <class T>
struct superdrift_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  std::optional<std::array<double, 3>> d;    // x, y, z shift
  std::optional<std::array<double, 3>> ang;  // turns of the y-z, x-z, x-y planes
  std::optional<int> a_x1;                   // factor on y, py applied first when entering
  std::optional<int> a_x2;                   // and last
};

}  // namespace vok

namespace vok::s_def_kind {

// j = 1 the entering step, any other j the reverse step (for a magnet
// traversed backwards: shift (-d1, -d2, d3), x-y turn by -ang3).
template <class T>
void patch_drift(const superdrift_g<T>& el, vec6<T>& x, const internal_state& k, bool exact, int j);
void patch_driftr(const SUPERDRIFT& el, vec6<double>& x, const internal_state& k, bool exact, int j);
void patch_driftp(const SUPERDRIFTP& el, vec6<real_8>& x, const internal_state& k, bool exact, int j);
// One drift step of the super drift (as of the drift kind).
void inter_superdrift(const SUPERDRIFT& el, vec6<double>& x, const internal_state& k);
void intep_superdrift(const SUPERDRIFTP& el, vec6<real_8>& x, const internal_state& k);
// The whole element: the patch at the entrance (dir 1) or at the exit
// (dir -1) around nst steps; the real form records slot 0 after the
// entrance patch and slot i after step i.
void super_drift_r(const SUPERDRIFT& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void super_drift_p(const SUPERDRIFTP& el, vec6<real_8>& x, const internal_state& k);
// Code 0 forgets the patch, -1 releases it when d is held; others nothing.
void zeror_superdrift(SUPERDRIFT& el, int code);
void zerop_superdrift(SUPERDRIFTP& el, int code);

}  // namespace vok::s_def_kind
