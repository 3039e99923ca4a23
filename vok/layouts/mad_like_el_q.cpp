// A descriptor made into the real and polymorphic magnet of a fibre: sizes,
// strengths, kind object, modulation, survey, patch and the append to the
// current line.

#include <cstddef>
#include <numbers>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_detail.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_aperture.hpp"

namespace vok::mad_like {

namespace {

namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace se = vok::s_def_element;
namespace forms = vok::s_def_element::forms;

std::size_t at(int n) { return static_cast<std::size_t>(n); }

int orders_of(const el_desc& d) {
  for (int n = 22; n >= 1; --n) {
    if (d.k_normal[at(n)] != 0 || d.k_skew[at(n)] != 0) return n >= d.nmul ? n : d.nmul;
  }
  return d.nmul;
}

void cavity_data(element& el, const el_desc& d, double dir_factor, bool travelling) {
  el.volt = dir_factor * d.volt;
  el.freq = d.freq * d.harmonic;
  el.phas = -d.lag;
  el.delta_e = d.delta_e;
  el.lag = d.lag;
  if (el.l == 0) {
    if (travelling) {
      vok_stop(record_io::list_directed_line({" Can that be true ? Travelling wave cavity with length zero?"}), 666);
    }
    el.thin = true;
  } else {
    el.thin = false;
    *el.volt /= el.l;
  }
}

template <class V>
void set_scalar(std::optional<V>& x, double v) {
  x.emplace();
  forms::make(*x);
  forms::assign(*x, v);
}

template <class V>
void zeros(sim_utils::bounded_array<V>& a, int n) {
  a.lb = 1;
  a.v.assign(at(n), V{});
  for (V& x : a.v) {
    forms::make(x);
    forms::assign(x, 0.0);
  }
  a.allocated = true;
}

// The four modulation scalars by meaning, the amplitude arrays and the
// saved base strengths.
template <class E>
void modulation(E& el, const el_desc& d) {
  set_scalar(el.ac_offset, d.ac_dc);
  set_scalar(el.ac_base_amp, d.ac_amplitude);
  set_scalar(el.ac_phase, 2 * std::numbers::pi * d.ac_phase);
  set_scalar(el.ac_amp, d.ac_scale);
  el.slow_ac = static_cast<short>(d.ac_clock);
  const int nmul = el.p->nmul;
  for (auto* a : {&el.an_ac, &el.bn_ac, &el.an_rest, &el.bn_rest}) zeros(*a, nmul);
  for (int n = 1; n <= nmul; ++n) {
    forms::assign(el.an_rest(n), forms::value(el.an(n)));
    forms::assign(el.bn_rest(n), forms::value(el.bn(n)));
  }
  for (int n = 1; n <= d.n_ac && n <= nmul; ++n) {
    forms::assign(el.an_ac(n), d.ac_an[at(n)]);
    forms::assign(el.bn_ac(n), d.ac_bn[at(n)]);
  }
}

void apply_patch(vok::patch& p, const el_desc& d) {
  switch (d.patch_code) {
    case 1:
      p.a_d = d.a_d;
      p.a_ang = d.a_ang;
      p.patch = 1;
      break;
    case 2:
      p.b_d = d.b_d;
      p.b_ang = d.b_ang;
      p.patch = 2;
      break;
    case 3:
      p.a_d = d.a_d;
      p.a_ang = d.a_ang;
      p.b_d = d.b_d;
      p.b_ang = d.b_ang;
      p.patch = 3;
      break;
    case 4:
      p.b_ang = d.b_ang;
      p.a_d = d.b_d;
      p.patch = 3;
      break;
    default:
      break;
  }
}

}  // namespace

void el_q(fibre& f, const el_desc& d) {
  // 1-3: parts, links, direction
  if (madx_magnet_only) {
    se::zero_el(*f.mag, -1);
    se::zero_elp(*f.magp, -1);
  } else {
    nullify_for_madx(f);
  }
  if (!madx) {
    f.previous = nullptr;
    f.next = nullptr;
  }
  if (!madx_magnet_only) {
    *f.dir = fibre_dir;
    s_frame::zero_chart(*f.chart, 0);
    s_frame::zero_patch(*f.patch, 0);
  }
  const double dir_factor = fibre_flip ? fibre_dir : 1;
  element& el = *f.mag;
  elementp& elp = *f.magp;
  el.parent_fibre = &f;
  elp.parent_fibre = &f;

  // 5-9: size, geometry, copies, strengths
  se::zero_el(el, orders_of(d));
  magnet_chart& p = *el.p;
  p.b0 = d.b0;
  if (curved_element) {
    p.bendfringe = true;
    curved_element = false;
  }
  el.kind = d.kind;
  p.method = d.method;
  p.nst = d.nst;
  el.name = detail::trimmed(d.name.substr(0, 24));
  el.vorname = detail::trimmed(d.vorname.substr(0, 24));
  el.l = d.l;
  p.ld = d.ld;
  p.lc = d.lc;
  p.permfringe = d.permfringe;
  p.highest = d.highest_fringe;
  p.kin = d.kill_ent_fringe;
  p.kex = d.kill_exi_fringe;
  p.kill_ent_spin = d.kill_ent_spin;
  p.kill_exi_spin = d.kill_exi_spin;
  for (int n = 1; n <= p.nmul; ++n) {
    el.bn(n) = d.k_normal[at(n)] * dir_factor / fac(n);
    el.an(n) = d.k_skew[at(n)] * dir_factor / fac(n);
  }
  p.exact = ss::exact_model;
  p.edge(1) = d.edge_in;
  p.edge(2) = d.edge_out;
  p.tiltd = d.tilt;

  // 10: cavity and field data
  switch (el.kind) {
    case 34:
      cavity_data(el, d, dir_factor, false);
      break;
    case 51:
      cavity_data(el, d, dir_factor, true);
      break;
    case 52:
      el.freq = d.freq;
      el.phas = d.lag;
      break;
    case 45:
      el.volt = d.volt;
      el.phas = d.lag;
      break;
    case 33:
    case 35:
      el.b_sol = d.b_sol;
      break;
    default:
      break;
  }

  // 11-12: name, reference, kind conversion and kind object
  file_handler::context(el.name);
  p.p0c = p0c;
  bool converted = false;
  if (ss::exact_model) {
    if (el.kind == 32) el.kind = 46;
    if ((el.kind == 36 || el.kind == 37) && p.b0 != 0) {
      el.kind = 46;
      converted = true;
    }
    if (el.kind == 47 && p.b0 != 0) {
      vok_stop(record_io::list_directed_line({" kind17 not permitted here in madlike "}), 17);
    }
  }
  se::setfamilyr(el);
  if (el.kind == 56) {
    if (t_em != nullptr && el.pa) {
      const int n = static_cast<int>(t_em->size());
      if (el.pa->b.size() == n) {
        for (int k = 1; k <= n; ++k) tree_element_module::copy_tree((*t_em)[at(k - 1)], el.pa->b(k));
      }
    }
    if (el.pa) {
      el.pa->angc = angc;
      el.pa->xc = xc;
      el.pa->dc = dc;
      el.pa->hc = hc;
      el.pa->vc = vc;
      el.pa->xprime = xprime_pancake;
    }
    p.method = 4;
    el.vorname = filec;
    delete t_em;
    t_em = nullptr;
  }
  if (el.kind == 58 && el.tov) {
    el.tov->angc = angc;
    el.tov->xc = xc;
    el.tov->dc = dc;
    el.tov->hc = hc;
    el.tov->vc = vc;
    el.tov->xprime = xprime_tovin;
  }

  // 13: kind data
  if (el.kind == 34 && el.c4) el.c4->n_bessel = d.n_bessel;
  if (el.kind == 51 && el.cav21) {
    el.cav21->dphas = d.dphas;
    el.cav21->psi = d.psi;
    el.cav21->dvds = d.dvds;
  }
  if (likemad) {
    if (el.k16) el.k16->likemad = true;
    el.kind = 50;
    likemad = false;
  }
  if (el.kind == 40 && el.mr10) {
    bool dk = drift_kick;
    if (ss::madkind2 == 36 || ss::madkind2 == 37) dk = false;
    if (p.b0 == 0) {
      dk = true;
      if (ss::madkind2 != 32) detail::angle_zero_line(el.name.substr(0, 16));
    }
    el.mr10->driftkick = dk;
  }
  if ((el.kind == 46 || el.kind == 50) && el.k16) {
    el.k16->driftkick = (p.b0 == 0 || drift_kick) && !converted;
  }

  // 14: outside-driver data
  if (madx) {
    for (double& x : el.fint.v) x = d.fint;
    for (double& x : el.hgap.v) x = d.hgap;
    el.h1 = d.h1;
    el.h2 = d.h2;
    if (el.kind == 33 && el.k3) {
      el.k3->thin_h_foc = d.thin_h_foc;
      el.k3->thin_v_foc = d.thin_v_foc;
      el.k3->thin_h_angle = d.thin_h_angle;
      el.k3->thin_v_angle = d.thin_v_angle;
      el.k3->hf = d.hf;
      el.k3->vf = d.vf;
      el.k3->ls = d.ls;
    }
    if (d.aperture_kind != 0) {
      ss::alloc_a(p.aperture);
      madx_aperture& a = *p.aperture;
      a.kind = d.aperture_on ? d.aperture_kind : -d.aperture_kind;
      a.r(1) = d.aperture_r[0];
      a.r(2) = d.aperture_r[1];
      a.x = d.aperture_x;
      a.y = d.aperture_y;
    }
  }

  // 15: polymorphic magnet, collimator apertures
  se::zero_elp(elp, 0);
  if (set_ap) {
    const double big = pc::absolute_aperture;
    if (el.kind == 48) {
      ss::alloc_a(p.aperture);
      p.aperture->kind = 2;
      p.aperture->x = big;
      p.aperture->y = big;
    } else if (el.kind == 49) {
      ss::alloc_a(p.aperture);
      p.aperture->kind = 1;
      p.aperture->r(1) = big;
      p.aperture->r(2) = big;
    }
    set_ap = false;
  }
  se::cop_el_elp(el, elp);

  // 16: modulation
  if (d.n_ac >= 1) {
    if (p.nmul < d.n_ac) s_family::addp_anbn(f, d.n_ac, 0, 0.0);
    modulation(el, d);
    modulation(elp, d);
  } else {
    el.slow_ac = 0;
    elp.slow_ac = 0;
  }

  // 17-18: survey and patch
  if (!madx_magnet_only) {
    if (f.chart->f) {
      s_frame::zero_chart(*f.chart, 2);
      s_family::survey_no_patch(f);
    }
  } else {
    s_family::survey_no_patch(f);
  }
  apply_patch(*f.patch, d);

  // 19-21
  madkick = false;
  if (el.kind == 33 || el.l == 0) {
    p.nst = 1;
    if (elp.p) elp.p->nst = 1;
  }
  *f.beta0 = beta0;
  *f.gamma0i = gamma0i;
  *f.gambet = gambet;
  *f.mass = mc2;
  *f.ag = pc::a_particle;
  *f.charge = ss::initial_charge;
  if (!madx) s_fibre_bundle::append_mad_like(mad_list, f);
}

}  // namespace vok::mad_like
