// Tapering: magnets set to the energy of the particle that passes them.

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/optics/s_fitting_new.hpp"

namespace vok::s_fitting_new {

namespace {
work W;
work WE;
}  // namespace

namespace {
bool never_tapered(const fibre& f) {
  const int k = f.mag->kind;
  return k == 34 || k == 30 || k == 31;
}

}  // namespace

void retaper_fibre(fibre& f, double delta) {
  if (f.mag == nullptr || never_tapered(f)) return;
  s_family::work_fibre(W, f);
  // a magnet never tapered stands at its own energy
  const double from = f.mag->taper_energy > 0 ? f.mag->taper_energy : W.energy;
  s_def_element::work_0(WE, 1);
  s_def_element::find_energy(WE, std::nullopt, from);
  s_family::fibre_work(f, WE);
  f.mag->taper_energy = W.energy + delta * W.p0c;
  s_def_element::work_0(WE, -1);
  s_def_element::find_energy(WE, std::nullopt, f.mag->taper_energy);
  s_family::fibre_work(f, WE);
}

void untaper(fibre& fibre1) {
  layout* ring = fibre1.parent_layout;
  const int n = ring != nullptr ? ring->n.value_or(0) : 0;
  fibre* f = &fibre1;
  for (int i = 0; i < n && f != nullptr; ++i, f = f->next) retaper_fibre(*f, 0);
}

}  // namespace vok::s_fitting_new
