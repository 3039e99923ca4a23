// Knobs of a polymorphic magnet turned back into plain reals, and the
// aperture record of a magnet's chart, written once over the two forms.

#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status_aperture.hpp"

namespace vok::s_def_element {

namespace pt = polymorphic_taylor;

namespace {

void reset(pt::real_8& x) { pt::resetpoly_r31(x); }
void reset(std::optional<pt::real_8>& x) {
  if (x) reset(*x);
}
void reset(sim_utils::bounded_array<pt::real_8>& a, int n) {
  if (!a.allocated) return;
  for (int i = 1; i <= n && i <= a.size(); ++i) reset(a(i));
}

template <class E>
void put_aperture(E& el, int kind, const std::array<double, 2>& r, double x, double y, double dx, double dy) {
  std::unique_ptr<madx_aperture>& a = el.p->aperture;
  if (!a) s_status::alloc_a(a);
  a->dx = dx;
  a->dy = dy;
  a->x = x;
  a->y = y;
  a->r.lb = 1;
  a->r.allocated = true;
  a->r.v.assign(r.begin(), r.end());
  a->kind = kind;
}

template <class E>
void remove_aperture(E& el) {
  std::unique_ptr<madx_aperture>& a = el.p->aperture;
  if (!a) return;
  s_status::dealloc_a(*a);
  a.reset();
}

}  // namespace

void reset31(elementp& el) {
  el.knob = false;
  reset(el.l);
  reset(el.fint, 2);
  reset(el.hgap, 2);
  for (pt::real_8* x : {&el.h1, &el.h2, &el.va, &el.vs}) reset(*x);
  const int nmul = el.p ? el.p->nmul : 0;
  reset(el.ac_phase);
  reset(el.ac_base_amp);
  reset(el.ac_offset);
  if (el.ac_amp) {
    reset(el.ac_amp);
    for (auto* a : {&el.an_rest, &el.bn_rest, &el.an_ac, &el.bn_ac}) reset(*a, nmul);
  }
  reset(el.an, nmul);
  reset(el.bn, nmul);
  if (el.kind == 40 && el.electric && el.mr10) {
    reset(el.mr10->ae, el.mr10->ae.size());
    reset(el.mr10->be, el.mr10->be.size());
  }
  if (el.kind == 34) {
    reset(el.volt);
    reset(el.freq);
    reset(el.phas);
    if (el.c4) {
      const int nf = el.c4->nf.value_or(0);
      for (int j = 1; j <= nf; ++j) {
        if (j <= el.c4->f.size()) reset(el.c4->f(j));
        if (j <= el.c4->ph.size()) reset(el.c4->ph(j));
      }
      reset(el.c4->a);
      reset(el.c4->r);
    }
  }
  if (el.kind == 33) {
    if (el.k3) {
      for (auto* x : {&el.k3->hf, &el.k3->vf, &el.k3->thin_h_foc, &el.k3->thin_v_foc, &el.k3->thin_h_angle,
                      &el.k3->thin_v_angle})
        reset(*x);
    }
    reset(el.b_sol);
  }
  if (el.kind == 51) {
    reset(el.volt);
    reset(el.freq);
    reset(el.phas);
    if (el.cav21) {
      reset(el.cav21->psi);
      reset(el.cav21->dphas);
      reset(el.cav21->dvds);
    }
  }
  if (el.kind == 52) {
    reset(el.freq);
    reset(el.phas);
  }
  if (el.kind == 45) {
    reset(el.volt);
    reset(el.phas);
  }
  if (el.kind == 35) reset(el.b_sol);
  if (el.kind == 55 && el.wi) nebro_wiggler::reset_wi(*el.wi);
  if (el.kind == 56 && el.pa) s_def_kind::reset_pa(*el.pa);
  if (el.kind == 58 && el.tov) s_def_kind::reset_tovin(*el.tov);
}

void put_aperture_el(element& el, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                     double dy) {
  put_aperture(el, kind, r, x, y, dx, dy);
}
void put_aperture_elp(elementp& el, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                      double dy) {
  put_aperture(el, kind, r, x, y, dx, dy);
}
void remove_aperture_el(element& el) { remove_aperture(el); }
void remove_aperture_elp(elementp& el) { remove_aperture(el); }

}  // namespace vok::s_def_element
