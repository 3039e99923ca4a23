#pragma once
// The equation builder of the fits that work on the one-turn map of a ring
// about its closed orbit: the orbit search, the package set-up with one
// parameter per knob, the tracked map and its normal form.

#include <string_view>

#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_work.hpp"

namespace vok::s_fitting::fit {

struct ring_map_builder : equation_builder {
  layout& ring;
  detail::map_work w;
  int order;
  int nknobs;
  int npara = 0;
  bool orbit_flag_line = false;  // "closed orbit " followed by check_stable

  ring_map_builder(layout& r, const s_status::internal_state& state, int map_order, int knobs, int equations);
  double build(int& shift) override;
  void release() override { w.close(); }
  virtual void orbit();
  virtual void start_package();
  virtual void track();
  virtual void normal();
  // Fills eq and returns the residual.
  virtual double equations() = 0;

  // Sum of the equations' absolute constant parts.
  double residual() const;
  // Component k of the tune map as a series in the knobs (phase-space exponents `zeros`).
  tpsa::taylor tune_part(int k, std::string_view e) const;
};

// "  Gamma= " of the normalising map's linear part.
void say_gamma(const tpsalie_analysis::normalform& n);

}  // namespace vok::s_fitting::fit
