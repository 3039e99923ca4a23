// Start of the complex layer: its sizes, the complex engine, the pool, the
// complex variables, the symplectic form and the phasor matrices; and the
// layer's three small guards.

#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"

namespace vok::c_tpsa {

namespace pc = vok::precision_constants;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// The members of c_ that follow the complex layer's sizes.
template <class Switches>
void aim_complex_sizes(Switches& c) {
  c.nd2 = &nd2;
  c.nd2t = &nd2t;
  c.nd2harm = &nd2harm;
  c.ndc2t = &ndc2t;
  c.no = &no;
  c.nd = &nd;
  c.ndptb = &ndptb;
  c.ndpt = &ndpt;
  c.rf = &rf;
  c.pos_of_delta = &pos_of_delta;
}

void release_dz_c() {
  if (df::dz_c.empty()) return;
  for (std::size_t i = 1; i < df::dz_c.size(); ++i)
    if (c_engine_holds(df::dz_c[i].i)) cdb::c_dadal1(df::dz_c[i].i);
  df::dz_c.clear();
}

[[noreturn]] void nonsensical_input() {
  put({" error : nonsensical input in c_init"});
  ndpt = 0;
  vok_stop("");
}

}  // namespace

void c_init(int no_in, int nd_in, std::optional<int> np_in, std::optional<int> ndpt_in, std::optional<int> rf_in,
            std::optional<bool> with_rf) {
  release_dz_c();
  polymorphic_complextaylor::set_da_pointers();
  cdb::c_stable_da = true;
  cdb::c_watch_user = true;
  df::read77 = true;
  df::print77 = true;
  if (pc::c_last_tpsa != 0) {
    c_deassign();
    pc::c_last_tpsa = 1;
  }
  rf = rf_in.value_or(0);
  if (np_in) {
    const int shift = (with_rf.value_or(false) && ndpt_in.value_or(0) != 0) ? 2 * rf : 0;
    if (ndpt_in && *ndpt_in != 0) {
      ndpt = *ndpt_in - shift;
      ndptb = ndpt % 2 == 0 ? ndpt - 1 : ndpt + 1;
    } else {
      ndpt = 0;
      ndptb = 0;
    }
    ndct = ndpt - ndptb < 0 ? ndptb - ndpt : ndpt - ndptb;
    ndc2t = 2 * ndct;
    no = no_in;
    nd = nd_in;
    np = *np_in;
    nd2 = 2 * nd;
    nv = 2 * nd + np;
    nd2t = 2 * nd - 2 * rf - ndc2t;
    ndt = nd2t / 2;
    nd2harm = nd2t + 2 * rf;
    ndharm = ndt + rf;
  } else {
    if (ndpt_in || rf_in || with_rf) nonsensical_input();
    no = no_in;
    nd = 0;
    nd2 = 0;
    np = 0;
    ndpt = 0;
    ndptb = 0;
    nv = nd_in;
  }
  cdb::c_daini(no, nv, 0);
  df::c_master = 0;
  c_assign();
  df::dz_c.assign(ux(std::max(nv, 0)) + 1, c_taylor{});
  c_allocdas(std::span<c_taylor>(df::dz_c).subspan(1));
  for (int i = 1; i <= nv; ++i) {
    const c_taylor x = c_dputint0r(1.0, i);
    if (cdb::c_stable_da) equal(df::dz_c[ux(i)], x);
  }
  for (auto& row : sj) row.fill(0.0);
  for (int k = 1; k <= 5; k += 2) {
    sj[ux(k)][ux(k + 1)] = 1.0;
    sj[ux(k + 1)][ux(k)] = -1.0;
  }
  if (cdb::c_stable_da && np_in) {
    equalql_cmap(q_phasor, from_phasor());
    equalql_cmap(qi_phasor, from_phasor(-1));
  } else if (cdb::c_stable_da) {
    // The plain form keeps the transverse sizes of an earlier start, so the
    // phasor planes would name components that a map without planes lacks:
    // the matrices are those of such a map, its unit quaternion alone.
    q_phasor = q_linear{};
    q_phasor.q[0][0] = 1.0;
    qi_phasor = q_phasor;
  }
  aim_complex_sizes(pc::c_);
  if (ndpt != 0) pos_of_delta = ndpt;
  else pos_of_delta = nd2harm == nd_in - 2 * rf - np ? 0 : nd2harm + 1;
}

void c_init_all(int no_in, int nd_in, std::optional<int> np_in, std::optional<int> ndpt_in,
                std::optional<int> rf_in, std::optional<bool> with_rf) {
  c_init(no_in, nd_in, np_in, ndpt_in, rf_in, with_rf);
  polymorphic_complextaylor::init_map_cp(no, nd, np, ndpt);
  aim_complex_sizes(pc::c_);
  put({ndpt});
}

void c_crap1(std::string_view name) {
  put({"ERROR IN :"});
  put({name});
}

void c_ndum_warning_user() {
  put({" *  Should never be here in New Linked List Scheme               *"});
  put({" do you want a crash? "});
  vok_stop("");
}

void c_real_stop() {
  put({" You are using a kind(1.0_dp) "});
  put({" set c_real_warning to false to permit this "});
  vok_stop("");
}

}  // namespace vok::c_tpsa
