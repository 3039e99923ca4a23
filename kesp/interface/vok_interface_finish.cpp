// What a key record cannot carry, put into a built fibre: electric
// multipoles, aperture, soft fringes, multipole offsets, reference energy,
// placement, charge.

#include <cmath>
#include <string>

#include "kesp/code/bend_exact_multipole_tables.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace kesp::vok_fibre_detail {

namespace {

constexpr const char* routine = "ele_to_fibre";

void electric_multipoles(const ele_struct& ele, vok::fibre& f, const lat_param_struct& param) {
  if (ele.key != sbend) {
    f.mag->p->bendfringe = false;
    f.magp->p->bendfringe = false;
  }
  const double sign = sim_utils::charge_of(param.particle) < 0 ? -1.0 : 1.0;
  const double fac = sign * 1e-9 / vok::vok_spin::volt_c;
  multipole_array_t a{}, b{};
  int ix_max = -1;
  if (ele.key == sbend && std::lround(ele.value[exact_multipoles]) == vertically_pure && ele.value[g] != 0) {
    multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole, include_kicks_all);
    convert_bend_exact_multipole(ele.value[g], horizontally_pure, a, b);
  } else {
    multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
  }
  if (ele.key == elseparator && ele.is_on) {
    a[0] += ele.value[vkick] * ele.value[p0c] / ele.value[l];
    b[0] += ele.value[hkick] * ele.value[p0c] / ele.value[l];
  }
  for (int n = 0; n <= n_pole_maxx; ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (a[i] != 0) vok::s_family::addp_anbn(f, -(n + 1), 1, a[i] * fac, true);
    if (b[i] != 0) vok::s_family::addp_anbn(f, n + 1, 1, b[i] * fac, true);
  }
  vok::s_def_kind::solve_electric = false;
}

void aperture(const ele_struct& ele, vok::fibre& f) {
  const auto& v = ele.value;
  if (ele.aperture_at == no_aperture) return;
  if (v[x1_limit] == 0 && v[x2_limit] == 0) return;
  if (v[y1_limit] == 0 && v[y2_limit] == 0) return;
  if (ele.aperture_type != rectangular && ele.aperture_type != elliptical) return;
  const int shape = ele.aperture_type == rectangular ? 2 : 1;
  // Continuous, surface and wall-transition apertures act over the whole
  // element in kesp: both ends is the nearest vok place.
  const int place = ele.aperture_at == entrance_end ? -1 : ele.aperture_at == exit_end ? 1 : 0;
  const double hx = (v[x1_limit] + v[x2_limit]) / 2;
  const double hy = (v[y1_limit] + v[y2_limit]) / 2;
  const double dx = (v[x1_limit] - v[x2_limit]) / 2;
  const double dy = (v[y1_limit] - v[y2_limit]) / 2;
  vok::s_fibre_bundle::assign_aperture(f, shape, {hx, hy}, hx, hy, dx, dy, place);
}

void set_real8(std::optional<vok::polymorphic_taylor::real_8>& x, double v) {
  if (!x) x.emplace();
  vok::polymorphic_taylor::dequaldacon(*x, v);
}

void multipole_offsets(const ele_struct& ele, vok::fibre& f) {
  const double t = ele.value[tilt_tot];
  const double xo = ele.value[x_offset_mult], yo = ele.value[y_offset_mult];
  const double dx = xo * std::cos(t) + yo * std::sin(t);
  const double dy = yo * std::cos(t) - xo * std::sin(t);
  if (f.mag->s5 && f.magp->s5) {
    f.mag->s5->dx = dx;
    f.mag->s5->dy = dy;
    set_real8(f.magp->s5->dx, dx);
    set_real8(f.magp->s5->dy, dy);
  } else if (f.mag->k3 && f.magp->k3) {
    f.mag->k3->dx = dx;
    f.mag->k3->dy = dy;
    f.magp->k3->dx = dx;
    f.magp->k3->dy = dy;
  } else {
    sim_utils::out_io(sim_utils::s_fatal, routine, "INTERNAL ERROR SETTING MULT OFFSET. PLEASE CONTACT ULVAR NEBRO.");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  }
}

}  // namespace

bool has_electric_multipoles(const ele_struct& ele) {
  if (!may_have_electric_multipoles(ele)) return false;
  int ix_max = -1;
  multipole_array_t a{}, b{};
  multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
  return ix_max >= 0;
}

bool finish_fibre(ele_struct& ele, vok::fibre& f, const lat_param_struct& param, bool use_offsets, double rel_charge,
                  field_map_branch) {
  if (ele.key == elseparator || has_electric_multipoles(ele)) electric_multipoles(ele, f, param);
  vok::s_def_kind::solve_electric = false;

  aperture(ele, f);

  if (ele.key == quadrupole || (ele.key == sad_mult && ele.value[l] != 0)) {
    const double fq = ele.value[fq1];
    const double va = fq == 0 ? 0 : -std::copysign(std::sqrt(24 * std::fabs(fq)), fq);
    f.mag->va = va;
    f.mag->vs = ele.value[fq2];
    vok::polymorphic_taylor::dequaldacon(f.magp->va, va);
    vok::polymorphic_taylor::dequaldacon(f.magp->vs, ele.value[fq2]);
  }
  if (ele.key == sad_mult) multipole_offsets(ele, f);

  vok::work w;
  vok::s_def_element::work_0(w, 0);
  vok::s_def_element::find_energy(w, std::nullopt, std::nullopt, ele.value[p0c] * 1e-9);
  vok::s_family::fibre_work(f, w);

  misalign_ele_to_fibre(ele, use_offsets, f);
  *f.charge = rel_charge;
  if (ele.key == taylor || ele.key == match) return taylor_map_to_trees(ele, f, param);
  return true;
}

}  // namespace kesp::vok_fibre_detail

namespace kesp {

void ele_to_fibre_hook(const ele_struct& ele, vok::fibre& fibre, const lat_param_struct&) {
  if (ele.key != wiggler || !ele.r || !ele.r->allocated()) return;
  const real_array3d& r = *ele.r;
  // Entries (1, k, 0) and (2, k, 0) are read: an array without them is as
  // bad as one of the wrong length.
  const bool ok = r.ub[1] == 24 && r.extent(1) > 0 && r.lb[1] <= 1 && r.lb[0] <= 1 && r.ub[0] >= 2 &&
                  r.lb[2] <= 0 && r.ub[2] >= 0;
  if (!ok) {
    sim_utils::out_io(sim_utils::s_fatal, "ele_to_fibre_hook", "BAD R_CUSTOM ARRAY SETUP!");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  if (!fibre.mag->wi || !fibre.mag->wi->w || !fibre.magp->wi || !fibre.magp->wi->w) return;
  vok::undu_r& w = *fibre.mag->wi->w;
  if (w.ex.size() < 24 || w.ey.size() < 24) {
    w.ex.v.assign(24, 0.0);
    w.ex.lb = 1;
    w.ex.allocated = true;
    w.ey = w.ex;
  }
  const double pol = ele.value[polarity];
  for (int k = 1; k <= 24; ++k) {
    w.ex(k) = pol * r(1, k, 0);
    w.ey(k) = pol * r(2, k, 0);
  }
  vok::work wk;
  vok::s_family::work_fibre(wk, fibre);
  const double f = wk.gamma0i * 586.679209789235 / fibre.mag->l;
  for (int k = 1; k <= 22; k += 3) {
    w.ex(k) *= f;
    w.ey(k) *= f;
  }
  auto& wp = *fibre.magp->wi->w;
  wp.ex = w.ex;
  wp.ey = w.ey;
  fibre.mag->p->permfringe = 2;
  fibre.magp->p->permfringe = 2;
}

}  // namespace kesp
