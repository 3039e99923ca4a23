#include "vok/taylor/tpsalie_analysis.hpp"

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::tpsalie_analysis {

namespace pc = vok::precision_constants;
namespace df = vok::definition;

namespace {

bool running() { return pc::last_tpsa == 1 || pc::last_tpsa == 2; }

// A holder already given back (handle 0) is not given back again: the engine
// would take it for a bad handle and clear the stability flag.
void release(tpsa::taylor& t) {
  if (t.i != 0) tpsa::killda(t);
}

void release_running() {
  const bool keep = pc::tobrean_kolp;
  if (running()) {
    pc::tobrean_kolp = pc::last_tpsa == 1;
    tpsa::deassign();
    release(df::varf1);
    release(df::varf2);
  }
  pc::tobrean_kolp = keep;
}

void start(int no_in, int nd_in, int np_in, int ndpt_in, int nv_in, bool old_in, int npara) {
  df::nb_ = 0;
  release_running();
  df::master = 0;
  df::reset_aperture_flag();
  old = old_in;
  no = no_in;
  nd = nd_in;
  np = np_in;
  nd2 = 2 * nd_in;
  nv = nv_in;
  ndpt = ndpt_in;
  lielib_kolp_vimo::lieinit(no, nv, nd, ndpt);
  tpsa::set_in_tpsa(no, nd, nd2, np, ndpt, nv, old);
  set_in_tpsalie(no, nd, nd2, np, ndpt, nv, old);
  tpsa::assign();
  tpsa::allocda(df::varf1);
  tpsa::allocda(df::varf2);
  df::npara_wuq = npara;
  pc::npara_original = npara;
}

}  // namespace

void init_map(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in) {
  start(no_in, nd_in, np_in, ndpt_in, np_in + 2 * nd_in, old_in, 2 * nd_in);
}

void init_tpsa(int no_in, int nv_in, bool old_in) { start(no_in, 0, nv_in, 0, nv_in, old_in, 0); }

void set_in_tpsalie(int no_in, int nd_in, int nd2_in, int np_in, int ndpt_in, int nv_in, int old_in) {
  tpsalie::no = no_in;
  tpsalie::nd = nd_in;
  tpsalie::nd2 = nd2_in;
  tpsalie::np = np_in;
  tpsalie::ndpt = ndpt_in;
  tpsalie::nv = nv_in;
  tpsalie::old = old_in;
}

void kill_wuq() {
  if (!running()) return;
  const bool keep = pc::tobrean_kolp;
  pc::tobrean_kolp = pc::last_tpsa == 1;
  release(df::varf1);
  release(df::varf2);
  tpsa::deassign();
  da_arrays::dealloc_all();
  pc::tobrean_kolp = keep;
}

void daterminate() {
  if (!running()) return;
  const bool keep = pc::tobrean_kolp;
  pc::tobrean_kolp = pc::last_tpsa == 1;
  tpsa::deassign();
  pc::tobrean_kolp = keep;
}

}  // namespace vok::tpsalie_analysis
