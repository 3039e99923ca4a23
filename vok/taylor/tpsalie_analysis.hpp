#pragma once
// Start and stop of the Taylor package: the map form (nd planes and np
// parameters) and the plain-series form (nv variables), each first releasing
// a package already running.

#include <optional>

#include "vok/taylor/tpsa.hpp"

namespace vok::definition {
// Knob temporaries, held from a start until the next start or kill_wuq.
inline tpsa::taylor varf1{};
inline tpsa::taylor varf2{};
inline int nb_ = 0;
}  // namespace vok::definition

namespace vok::tpsalie {
// The sizes as the map layer keeps them.
inline int no = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline int nv = 0;
inline int old = 0;
// Iteration limit of series iterations on vector fields.
inline int nrmax = 400;

// t in the real engine's text form on unit mf (6 when absent); coefficients
// below prec are not written.
void daprinttaylor(const tpsa::taylor& t, std::optional<int> mf = std::nullopt,
                   std::optional<double> prec = std::nullopt);
// t read from unit mf in the same form.
void dareadtaylor(tpsa::taylor& t, int mf);
}  // namespace vok::tpsalie

namespace vok::tpsalie_analysis {

inline int no = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline int nv = 0;
inline bool old = false;

void init_map(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in);
void init_tpsa(int no_in, int nv_in, bool old_in);
void set_in_tpsalie(int no_in, int nd_in, int nd2_in, int np_in, int ndpt_in, int nv_in, int old_in);
// Releases the knob temporaries, the levels and the engine's storage;
// last_tpsa is left to the caller.
void kill_wuq();
// Releases the scratch levels only.
void daterminate();

}  // namespace vok::tpsalie_analysis
