// The public start and stop of the library.

#include "vok/polymorphic/polymorphic_complextaylor.hpp"

#include <array>
#include <span>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::polymorphic_complextaylor {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace pt = vok::polymorphic_taylor;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool running() { return pc::last_tpsa == 1 || pc::last_tpsa == 2; }

// Whether the engine holds h now: a handle made before its last set-up may
// name nothing or another vector.
bool engine_holds(int h) {
  const auto& st = da_arrays::store;
  return h > st.nomax + 2 && h <= st.nda_dab && ux(h) < st.allvec.size() && st.allvec[ux(h)];
}

// The variables of the last start. Their vectors are given back while that
// package still runs; after a stop, or a set-up of the engine beneath them,
// they name nothing of the store and are dropped.
void release_variables() {
  const bool live = running();
  for (std::size_t i = 1; i < df::dz_8.size(); ++i) {
    pt::real_8& x = df::dz_8[i];
    if (x.alloc && (!live || !engine_holds(x.t.i))) {
      x.alloc = false;
      x.t.i = 0;
    }
  }
  if (!df::dz_8.empty()) pt::resetpolyn0(std::span<pt::real_8>(df::dz_8).subspan(1));
  df::dz_8.clear();
  for (std::size_t i = 1; i < df::dz_t.size(); ++i)
    if (live && engine_holds(df::dz_t[i].i)) tpsa::killda(df::dz_t[i]);
  df::dz_t.clear();
}

void build_variables(bool old_in) {
  set_in_poly(old_in);
  pt::set_in_polyp(old_in);
  const std::size_t n = ux(std::max(nv, 0)) + 1;
  df::dz_8.assign(n, pt::real_8{});
  pt::allocpolyn(std::span<pt::real_8>(df::dz_8).subspan(1));
  df::dz_t.assign(n, tpsa::taylor{});
  tpsa::allocdas(std::span<tpsa::taylor>(df::dz_t).subspan(1));
  for (int i = 1; i <= nv; ++i) pt::equal(df::dz_8[ux(i)], pt::polymorpht(tpsa::dputint0(1.0, i)));
  for (int i = 1; i <= nv; ++i) tpsa::equal(df::dz_t[ux(i)], tpsa::dputint0(1.0, i));
}

}  // namespace

void set_da_pointers() {
  pc::global_switches& c = pc::c_;
  c.total_da_size = &da_arrays::total_da_size;
  c.lda_used = &da_arrays::lda_used;
  c.old = &old;
  c.real_warning = &tpsa::real_warning;
  c.no = &no;
  c.nv = &nv;
  c.nd = &nd;
  c.nd2 = &nd2;
  c.np = &np;
  c.nspin = &tpsa::nspin;
  c.spin_pos = &tpsa::spin_pos;
  c.ndpt = &ndpt;
  c.npara_original = &pc::npara_original;
  c.npara_wuq = &df::npara_wuq;
  c.knob = &df::knob;
  c.setknob = &df::setknob;
  c.da_absolute_aperture = &pc::da_absolute_aperture;
  c.root_check = &pc::root_check;
  c.check_stable = &pc::check_stable;
  c.check_madx_aperture = &pc::check_madx_aperture;
  c.aperture_flag = &pc::aperture_flag;
  c.s_aperture_check = &pc::s_aperture_check;
  c.watch_user = &pc::watch_user;
  c.absolute_aperture = &pc::absolute_aperture;
  c.hyperbolic_aperture = &pc::hyperbolic_aperture;
  c.stable_da = &pc::stable_da;
  c.check_da = &pc::check_da;
  c.global_verbose = &pc::global_verbose;
  c.no_hyperbolic_in_normal_form = &pc::no_hyperbolic_in_normal_form;
}

void set_in_poly(bool old_in) {
  std::array<int, 4> sizes{}, coast{};
  lielib_kolp_vimo::liepeek(sizes, coast);
  old = old_in;
  no = sizes[0];
  nv = sizes[1];
  nd = sizes[2];
  nd2 = 2 * nd;
  np = nv - 2 * nd;
  ndpt = coast[3];
}

void init_map_cp(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in) {
  release_variables();
  set_da_pointers();
  pt::init_map_p(no_in, nd_in, np_in, ndpt_in, old_in);
  build_variables(old_in);
}

void init_tpsa_cp(int no_in, int nv_in, bool old_in) {
  release_variables();
  set_da_pointers();
  pt::init_tpsa_p(no_in, nv_in, old_in);
  build_variables(old_in);
}

void kill_tpsa() {
  if (running()) {
    pc::tobrean_kolp = pc::last_tpsa == 1;
    for (tpsa::taylor* t : {&df::varc1.r, &df::varc1.i, &df::varc2.r, &df::varc2.i})
      if (t->i != 0) tpsa::killda(*t);
    tpsalie_analysis::kill_wuq();
  }
  pc::last_tpsa = 0;
  pc::tobrean_kolp = pc::default_tpsa;
}

}  // namespace vok::polymorphic_complextaylor
