// Allocation and release of the generating-function record.

#include "vok/taylor/tpsalie_analysis_genfield.hpp"

#include <algorithm>

namespace vok::tpsalie_analysis {

namespace {

// The record holds at most four planes; larger sizes never reach past it.
int planes() { return std::clamp(nd, 0, 4); }
int components() { return std::clamp(nd2, 0, 8); }

}  // namespace

void allocgen(genfield& g) {
  tpsa::allocda(g.h);
  g.eps = 1e-6;
  g.nstep = 1;
  g.no_linear = false;
  g.imax = 1000;
  g.constant.fill(0.0);
  imaxflag = false;
  g.no_cut = no + 1;
  for (int i = 1; i <= planes(); ++i) {
    for (int j = 1; j <= planes(); ++j) tpsa::allocda(g.d[i][j]);
  }
  for (int i = 1; i <= components(); ++i) {
    tpsa::allocda(g.linear[i]);
    tpsa::allocda(g.linear_tree[i]);
    tpsa::allocda(g.m[i]);
    tpsa::allocda(g.m_tree[i]);
  }
}

void killgen(genfield& g) {
  g.nstep = 0;
  g.imax = 0;
  g.no_cut = 0;
  for (int i = 1; i <= planes(); ++i) {
    for (int j = 1; j <= planes(); ++j) tpsa::killda(g.d[i][j]);
  }
  for (int i = 1; i <= components(); ++i) {
    tpsa::killda(g.linear_tree[i]);
    tpsa::killda(g.linear[i]);
    tpsa::killda(g.m_tree[i]);
    tpsa::killda(g.m[i]);
  }
  tpsa::killda(g.h);
}

}  // namespace vok::tpsalie_analysis
