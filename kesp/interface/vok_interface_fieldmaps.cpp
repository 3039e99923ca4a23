// Field maps of an element in the forms the vok library integrates:
// cylindrical maps, Taylor fields, Cartesian maps and the planar wiggler.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/tracking/s_status.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/mad_like_pancake.hpp"

namespace kesp::vok_fibre_detail {

namespace {

constexpr const char* routine = "ele_to_fibre";
using sim_utils::c_light;

vok::mad_like::pancake_field pancake;
bool pancake_in_use = false;

// kesp's Fourier index of term it (1-based) of n: it - 1, less n for the
// upper half; an odd n reaches one index further down than up.
int kesp_wave_index(int it, int n) { return 2 * it > n ? it - 1 - n : it - 1; }

// The kind-58 table holds indices -c/2 .. c/2 - 1 for c columns: c even and
// at least n + 1 for an odd map of n terms, so that none is dropped.
int tovin_columns(const ele_struct& f) {
  int c = 0;
  for (int i = f.cylindrical_map.lbound(); i <= f.cylindrical_map.ubound(); ++i) {
    const cylindrical_map_struct& map = f.cylindrical_map(i);
    const int n = map.ptr ? map.ptr->term.size() : 0;
    c = std::max(c, n + n % 2);
  }
  return c;
}

void fatal(std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// The Taylor field of f as slices of the pancake kind: geometry, then the
// field series (the package restarted for two variables). False: refused.
bool taylor_field_arrays(const ele_struct& ele, const ele_struct& f) {
  const taylor_field_struct& tf = f.taylor_field(f.taylor_field.lbound());
  const auto& planes = tf.ptr->plane;
  const int n_planes = planes.size();
  const std::string used_in = "TAYLOR_FIELD USED IN ELEMENT: " + ele.name;
  if (n_planes % 2 == 0 || n_planes < 5) {
    fatal({"NUMBER OF PLANES FOR A TAYLOR_FIELD MUST BE ODD AND AT LEAST 5 IF USED WITH VOK.", used_in});
    return false;
  }
  if (tf.field_type != magnetic) {
    fatal({"FIELD TYPE MUST BE MAGNETIC FOR A TAYLOR_FIELD IF USED WITH VOK.", used_in});
    return false;
  }
  const double len = ele.value[l];
  const double l_field = (n_planes - 1) * tf.dz;
  const double g_ele = ele.orientation == -1 ? -ele.value[g] : ele.value[g];
  const bool bend = ele.key == sbend && g_ele != 0;
  // In a curved frame a shift of x is no translation: the series is taken
  // about r0's x instead, which it is exactly (a polynomial).
  const bool shifted = bend && tf.curved_ref_frame;
  const double r0x = shifted ? 0.0 : tf.r0[0];
  double angle_c = 0, curvature = 0, xc = r0x, dc = (len - l_field) / 2;
  if (bend && !tf.curved_ref_frame) {
    angle_c = ele.value[angle] / 2;
    xc = (1 - std::cos(angle_c)) * (1 / g_ele) + r0x;
  } else if (bend) {
    curvature = g_ele;
    const double ang = g_ele * len;
    angle_c = (ang - l_field * g_ele) / 2;
    xc = std::cos(ang / 2) * r0x - (1 - std::cos(angle_c)) / g_ele;
    dc = std::sin(ang / 2) * r0x + std::sin(angle_c) / g_ele;
  }
  const std::string& file = tf.ptr->file;
  const std::string file24 = file.size() > 24 ? file.substr(file.size() - 24) : file;
  vok::mad_like::set_pancake_constants(n_planes, angle_c, xc, dc, tf.r0[1], curvature, l_field, bend ? g_ele : 0.0,
                                       len, !tf.canonical_tracking, file24);

  int order = 0;
  for (int ip = planes.lbound(); ip <= planes.ubound(); ++ip)
    for (const em_taylor_struct& comp : planes(ip).field)
      for (int it = comp.term.lbound(); it <= comp.term.ubound(); ++it)
        order = std::max(order, comp.term(it).exponent[0] + comp.term(it).exponent[1]);
  vok::polymorphic_complextaylor::init_map_cp(order + 1, 1, 0);
  vok::mad_like::allocate_for_pancake(pancake);
  pancake_in_use = true;
  // In tesla, as the slices divide by the library's B rho in T m.
  const double w = tf.field_scale * master_parameter_value(tf.master_parameter, ele);
  const double shift_x = shifted ? tf.r0[0] : 0.0;
  for (int ip = planes.lbound(); ip <= planes.ubound(); ++ip) {
    auto& slice = pancake[static_cast<std::size_t>(ip - planes.lbound())];
    for (std::size_t c = 0; c < 3; ++c) {
      const em_taylor_struct& comp = planes(ip).field[c];
      for (int it = comp.term.lbound(); it <= comp.term.ubound(); ++it) {
        const em_taylor_term_struct& term = comp.term(it);
        const int n = term.exponent[0];
        // (x - r0x)^n by the binomial sum; r0x = 0 leaves the term alone.
        double binomial = 1;
        for (int k = n; k >= 0; --k) {
          const double c_k = binomial * std::pow(-shift_x, n - k);
          binomial = binomial * k / (n - k + 1);
          if (c_k == 0) continue;
          const std::array<int, 2> e = {k, term.exponent[1]};
          vok::tpsa::equal(slice[c], slice[c] + vok::tpsa::dputint(term.coef * w * c_k, e));
        }
      }
    }
  }
  return true;
}

}  // namespace

bool wiggler_body_takes_multipoles(const ele_struct& ele) {
  if (ele.key != wiggler && ele.key != undulator) return false;
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  if (!f) return false;
  if (f->field_calc == planar_model) return true;
  // A map not read yet is refused, or taken, once the element is read whole.
  return f->field_calc == fieldmap && f->cylindrical_map.size() == 0 && f->taylor_field.size() == 0;
}

bool field_maps_to_key(const ele_struct& ele, vok::madx_keywords::fibre_key& key, field_map_branch& branch,
                       bool& taylor_field) {
  branch = field_map_branch::none;
  taylor_field = false;
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  if (!f) return true;
  if ((f->key == wiggler || f->key == undulator) && f->field_calc == planar_model) {
    branch = field_map_branch::wiggler_model;
  } else if (f->field_calc == fieldmap && ele.tracking_method != kesp_standard) {
    branch = field_map_branch::map;
  }
  if (branch == field_map_branch::none) return true;
  // A map's field has no standard body; every other method follows its
  // motion exactly, and so does its fibre. The expanded body drops
  // L x' (x'^2 + y'^2) / 2, which no step count or order brings back: a map
  // cut where the orbit's mean slope is not nil, (5/4) L (g / kz)^3 in x.
  if (branch == field_map_branch::map) key.exact = true;
  if (f->grid_field.size() > 0) {
    fatal({"VOK TRACKING IS NOT ABLE TO USE GRID_FIELDS. FOR ELEMENT: " + ele.name});
    return false;
  }
  const int n = f->cartesian_map.size() + f->cylindrical_map.size() + f->taylor_field.size();
  if (n > 1 || (n == 0 && branch == field_map_branch::map)) {
    fatal({"VOK TRACKING IS ONLY ABLE TO HANDLE A SINGLE FIELD MAP IN AN ELEMENT.",
           "ELEMENT HAS MULTIPLE FIELD MAPS: " + ele.name});
    return false;
  }
  if (branch == field_map_branch::map && f->taylor_field.size() > 0) {
    if (!taylor_field_arrays(ele, *f)) return false;
    key.magnet = "INTERNALPANCAKE";
    taylor_field = true;
  }
  if (branch == field_map_branch::map && f->cylindrical_map.size() > 0) {
    namespace sk = vok::s_def_kind;
    // kesp's momenta outside a map are mechanical: the faces must not add
    // the library's vector potential, whose gauge is not zero there.
    sk::put_a_tovin = 0;
    key.magnet = "tovin_dragt";
    int m_max = 0;
    for (int i = f->cylindrical_map.lbound(); i <= f->cylindrical_map.ubound(); ++i)
      m_max = std::max(m_max, f->cylindrical_map(i).m);
    sk::n_tovin = tovin_columns(*f);
    sk::m_tovin = m_max;
  }
  return true;
}

namespace {

// The Bessel-Fourier tables of f's cylindrical maps into the kind-58 object.
void cylindrical_terms(const ele_struct& ele, const ele_struct& f, double offset, vok::fibre& fibre) {
  vok::tovin& t = *fibre.mag->tov;
  const int half = t.half();
  const int m_top = t.m.value_or(0);
  // The map is laid along its field element (a slice's lord) from its
  // anchor: a slice meets it from the slice's place in the lord.
  const double len = f.value[l];
  for (int m = 0; m <= m_top; ++m) {
    const auto im = static_cast<std::size_t>(m);
    const cylindrical_map_struct* map = nullptr;
    for (int i = f.cylindrical_map.lbound(); i <= f.cylindrical_map.ubound() && !map; ++i)
      if (f.cylindrical_map(i).m == m) map = &f.cylindrical_map(i);
    for (int j = -half; j < half; ++j) {
      t.bij(m, j) = 0;
      t.eij(m, j) = 0;
    }
    if (!map) {
      t.t[im] = 0;
      t.dz[im] = 1;
      continue;
    }
    double s = master_parameter_value(map->master_parameter, ele) * map->field_scale;
    if (ele.key == rfcavity || ele.key == lcavity) s *= ele.value[field_autoscale];
    const double b = c_light * s / ele.value[p0c];
    // The table's phases turn the map about the axis, as theta0_azimuth
    // does in kesp's field; phi0_fieldmap is an RF phase the static table
    // has no place for.
    t.t[im] = map->theta0_azimuth;
    t.te[im] = map->theta0_azimuth;
    t.dz[im] = map->dz;
    double z0 = map->r0[2] - offset;
    if (map->ele_anchor_pt == anchor_center) z0 += len / 2;
    if (map->ele_anchor_pt == anchor_end) z0 += len;
    // kesp's faces step onto the map's own potential, nil at its origin.
    t.z0[im] = z0;
    const auto& terms = map->ptr->term;
    const int n = terms.size();
    // The table's period is its column count times dz(m): a padded table
    // keeps the map's own period n * dz through a smaller dz(m).
    if (n > 0 && t.n) t.dz[im] = n * map->dz / *t.n;
    const std::complex<double> k(0, -2 * std::numbers::pi * z0 / (n * map->dz));
    for (int it = 1; it <= n; ++it) {
      const int j = kesp_wave_index(it, n);
      const cylindrical_map_term1_struct& term = terms(terms.lbound() + it - 1);
      // The kind-58 tables take kesp's coefficients as they stand, each
      // column at its own wave number: no conjugate, the shift to the
      // element's entrance by the column's wave number.
      const std::complex<double> shift = std::exp(static_cast<double>(j) * k);
      t.bij(m, j) = (b * term.b_coef) * shift;
      t.eij(m, j) = (-1e-6 * s * term.e_coef) * shift;
    }
  }
  vok::tovinp& tp = *fibre.magp->tov;
  tp.dz = t.dz;
  tp.t = t.t;
  tp.te = t.te;
  tp.z0 = t.z0;
  tp.b = t.b;
  tp.e = t.e;
  t.xprime = vok::mad_like::xprime_tovin;
  tp.xprime = vok::mad_like::xprime_tovin;
}

}  // namespace

bool field_maps_to_fibre(const ele_struct& ele, vok::fibre& fibre, field_map_branch branch) {
  double dz = 0;
  const ele_struct* f = pointer_to_field_ele(ele, 1, &dz);
  if (!f) return true;
  // dz is the piece's place along the lattice from its lord's start; the
  // body of a reversed lord runs from the lord's far end, and the piece's
  // body starts where the piece ends in the lattice.
  if (f->orientation == -1) dz = f->value[l] - dz - ele.value[l];
  if (branch == field_map_branch::map && f->cylindrical_map.size() > 0 && fibre.mag->tov && fibre.magp->tov) {
    cylindrical_terms(ele, *f, dz, fibre);
    return true;
  }
  const bool cartesian = f->cartesian_map.size() > 0 && f->field_calc == fieldmap;
  if (!cartesian && f->key != wiggler && f->key != undulator) return true;
  if (!fibre.mag->wi || !fibre.magp->wi) return true;  // not a wiggler fibre

  // The planar model's temporary map keeps its terms here, released with it.
  cartesian_map_term_struct model_terms;
  cartesian_map_struct model_map;
  const cartesian_map_struct* m = nullptr;
  if (branch == field_map_branch::wiggler_model && f->cartesian_map.size() == 0) {
    model_map.ptr.reset(&model_terms);
    create_wiggler_cartesian_map(*f, model_map);
    m = &model_map;
  } else if (f->cartesian_map.size() > 0) {
    m = &f->cartesian_map(1);
  } else {
    return true;
  }
  if (m->field_type == electric) {
    fatal({"VOK IS NOT ABLE TO HANDLE CARTESIAN_MAP WITH ELECTRIC FIELDS. FOR ELEMENT: " + ele.name});
    return false;
  }
  const double len = ele.value[l];
  // The map's origin lies r0 from its anchor in its field element (a
  // piece's lord); dz is where the body starts in the map.
  const double len_f = f->value[l];
  switch (m->ele_anchor_pt) {
    case anchor_beginning: dz -= m->r0[2]; break;
    case anchor_center: dz -= len_f / 2 + m->r0[2]; break;
    case anchor_end: dz -= len_f + m->r0[2]; break;
    default: break;
  }

  // The wiggler's field divides by kz and by the wave number its form makes
  // dependent (ky in forms 1, 4, 7, 10; kz in 2, 5, 8, 11; kx in 3, 6, 9, 12):
  // a term with one of them 0 has no field there.
  for (int i = 1; i <= m->ptr->term.size(); ++i) {
    const cartesian_map_term1_struct& t = m->ptr->term(m->ptr->term.lbound() + i - 1);
    const int form = 3 * (t.family - 1) + t.form;
    const double dependent = form % 3 == 1 ? t.ky : form % 3 == 2 ? t.kz : t.kx;
    if (t.kz == 0 || dependent == 0) {
      fatal({"CARTESIAN_MAP TERM " + std::to_string(i) + " OF ELEMENT " + ele.name +
             " HAS A ZERO WAVE NUMBER THE VOK WIGGLER DIVIDES BY."});
      return false;
    }
  }

  vok::nebro& wi = *fibre.mag->wi;
  if (!wi.w) wi.w = std::make_unique<vok::undu_r>();
  vok::undu_r& w = *wi.w;
  const auto& terms = m->ptr->term;
  const int n = terms.size();
  vok::nebro_wiggler::pointers_wr(w, n, 0);
  // The map's own scale, as kesp's field takes it: a wiggler's is its
  // polarity, an em_field's none but field_scale.
  const double amp =
      ele.is_on ? m->field_scale * master_parameter_value(m->master_parameter, ele) * c_light / ele.value[p0c] : 0.0;
  for (int i = 1; i <= n; ++i) {
    const cartesian_map_term1_struct& t = terms(terms.lbound() + i - 1);
    w.k(1, i) = t.kx;
    w.k(2, i) = t.ky;
    w.k(3, i) = t.kz;
    w.x0(i) = t.x0;
    w.y0(i) = t.y0;
    w.f(i) = t.kz * dz + t.phi_z;
    w.form(i) = 3 * (t.family - 1) + t.form;
    w.a(i) = amp * t.coef;
  }
  if (wi.internal.size() < 6) {
    wi.internal.lb = 1;
    wi.internal.v.assign(6, 0.0);
    wi.internal.allocated = true;
  }
  wi.internal(6) = ele.value[delta_ref_time] * c_light * ele.value[p0c] / ele.value[e_tot] - len;
  vok::s_def_element::cop_el_elp(*fibre.mag, *fibre.magp);
  return true;
}

void create_fibre_append_with_maps(bool append, vok::layout& L, vok::madx_keywords::fibre_key& key, int& exception) {
  vok::madx_keywords::create_fibre_append(append, L, key, exception, std::nullopt,
                                          pancake_in_use ? &pancake : nullptr);
}

void release_pancake_arrays() {
  if (!pancake_in_use) return;
  vok::mad_like::kill_for_pancake(pancake);
  pancake_in_use = false;
  // init_map_cp restarted the package for the field: back to the lattice's
  // order, complex layer included.
  namespace vss = vok::s_status;
  const int order = vok_com.order_in_force > 0 ? vok_com.order_in_force : vok_com.taylor_order_wanted;
  vss::init_all(vss::default_k, order, 0);
  vok_com.order_in_force = order;
  spin_init_needed = false;
}

}  // namespace kesp::vok_fibre_detail
