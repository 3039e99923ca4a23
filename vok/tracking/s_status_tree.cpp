// Tree-map construction.

#include "vok/tracking/s_status_tree.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "numerical/nr_view.hpp"
#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::s_status {

namespace {

namespace pc = vok::precision_constants;
using tpsa::taylor;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Entry (i, j) of a 3x3 block, row by row from slot 7.
constexpr int spin_slot(int i, int j) { return 6 + 3 * (i - 1) + j; }

// size_tree real series, slot k at [k - 1], released on every path out.
struct slots {
  std::array<taylor, size_tree> s{};
  slots() {
    tpsa::allocdas(s);
    for (taylor& t : s) tpsa::dequaldacon(t, 0.0);
  }
  ~slots() { tpsa::killdas(s); }
  slots(const slots&) = delete;
  slots& operator=(const slots&) = delete;
  taylor& operator()(int k) { return s[ux(k - 1)]; }
};

struct real_map {
  tpsalie::damap m;
  real_map() { tpsalie::allocmap(m); }
  ~real_map() { tpsalie::killmap(m); }
  real_map(const real_map&) = delete;
  real_map& operator=(const real_map&) = delete;
};

}  // namespace

void set_tree_g_complex(std::span<tree_element_module::tree_element> t, const c_tpsa::c_damap& m,
                        std::optional<bool> symp) {
  if (m.n != 6)
    vok_stop(record_io::list_directed_line({std::string(" you need a 6-d map in SET_TREE_G_complex for VOK ")}));
  const bool factored = symp.value_or(false);
  slots a, b;
  for (int i = 1; i <= 6; ++i) c_tpsa::equalt_c(a(i), m.v[ux(i)]);

  int kind = 0;
  double norm = 0.0;
  if (pc::use_quaternion) {
    c_tpsa::c_full_norm_quaternion(m.q, kind, norm);
    if (kind == -1) {
      for (int k = 0; k <= 3; ++k) c_tpsa::equalt_c(a(spin_slot(1, 1) + k), m.q.x[ux(k)]);
    } else {
      tpsa::dequaldacon(a(spin_slot(1, 1)), 1.0);
    }
  } else {
    c_tpsa::c_full_norm_spin(m.s, kind, &norm);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        if (kind == -1) {
          c_tpsa::equalt_c(a(spin_slot(i, j)), m.s.s[ux(i)][ux(j)]);
        } else if (i == j) {
          tpsa::dequaldacon(a(spin_slot(i, i)), 1.0);
        }
      }
  }

  {
    real_map w;
    if (factored) {
      c_tpsa::work_map lin, rest;
      c_tpsa::c_equalmap(lin.m, c_tpsa::getordermap(m, 1));
      c_tpsa::c_equalmap(rest.m, c_tpsa::c_concat(c_tpsa::powmap(lin.m, -1), m));
      c_tpsa::equalc_map_cmap(w.m, rest.m);
    } else {
      c_tpsa::equalc_map_cmap(w.m, m);
    }
    constexpr std::array<int, 6> positions{1, 0, 1, 0, 1, 0};
    tpsalie::equalmap(w.m, tpsalie::powmap_inv(w.m, positions));
    for (int i = 1; i <= 6; ++i) tpsa::equal(b(i), w.m.component[ux(i)]);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) tpsa::equal(b(spin_slot(i, j)), tpsa::getdiff(w.m.component[ux(2 * i - 1)], 2 * j - 1));
  }

  tree_element_module::set_tree_g(t[0], std::span<const taylor>(a.s.data(), 6));
  tree_element_module::set_tree_g(t[1], std::span<const taylor>(a.s.data() + 6, 9));
  tree_element_module::set_tree_g(t[2], std::span<const taylor>(b.s.data(), size_tree));

  if (factored) {
    std::array<std::array<double, 6>, 6> lm{};
    c_tpsa::r_matrixmapr(numerical::mat_view<double>(&lm[0][0], 6, 6, 6, 1), m);
    t[2].linear_matrix = lm;
    t[2].switch_3 = true;
  } else {
    for (std::size_t i = 0; i < 6; ++i) t[2].linear_matrix[i][i] = 1.0;
    t[2].switch_3 = false;
  }

  // The stochastic matrix referred to the map's entrance.
  c_tpsa::work_map inv;
  c_tpsa::c_equalmap(inv.m, c_tpsa::powmap(m, -1));
  std::array<std::array<double, 6>, 6> mi{};
  c_tpsa::r_matrixmapr(numerical::mat_view<double>(&mi[0][0], 6, 6, 6, 1), inv.m);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t l = 0; l < 6; ++l) s += mi[i][k] * m.stochastic[k][l].real() * mi[j][l];
      t[0].aux_matrix[i][j] = s;
    }
}

}  // namespace vok::s_status
