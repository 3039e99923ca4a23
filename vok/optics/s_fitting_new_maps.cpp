// Linear one-turn and one-fibre matrices around the closed orbit.

#include "vok/optics/s_fitting_new.hpp"

#include <array>

#include "numerical/nr_view.hpp"
#include "sim_utils/matrix/mat_product.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_seeded_probe.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::s_fitting_new {

namespace {

namespace te = tree_element_module;
namespace pc = precision_constants;
using mat6 = std::array<std::array<double, 6>, 6>;
using sim_utils::mat_product;
using sim_utils::mat_transpose;

// Storage kept between calls, as the bridge's callers may inspect it.
std::array<double, 6> CLOSED{};
fibre* F1 = nullptr;
mat6 M{};
mat6 S{};

// A ring from f1: each of the n fibres has a next fibre and an info block.
bool walkable_ring(const fibre* f1) {
  if (f1 == nullptr || f1->parent_layout == nullptr || !f1->parent_layout->n) return false;
  const fibre* f = f1;
  for (int i = 0; i < *f1->parent_layout->n; ++i) {
    if (f->info_block == nullptr || f->next == nullptr) return false;
    f = f->next;
  }
  return true;
}

bool refuse_open(const fibre* f1) {
  if (walkable_ring(f1)) return false;
  pc::check_stable = false;
  pc::messagelost = " Linear maps need a closed layout: the walk has no next fibre";
  return true;
}

void write_orbit(std::vector<double>& v, const std::array<double, 6>& x) { v.assign(x.begin(), x.end()); }

void write_matrix(info& b, const mat6& m) {
  if (!b.matrix) return;  // present only under use_info_m
  *b.matrix = m;
}

mat6 matrix_of(const c_tpsa::c_damap& m) {
  mat6 a{};
  c_tpsa::r_matrixmapr(numerical::mat_view<double>(&a[0][0], 6, 6, 6, 1), m);
  return a;
}

using c_tpsa::seeded_probe;

std::array<double, 6> guess(std::optional<double> pz) {
  std::array<double, 6> c{};
  if (pz) c[static_cast<std::size_t>(4 + pc::ndpt_kesp)] = *pz;
  return c;
}

}  // namespace

namespace detail {

bool linear_one_turn_maps_about(fibre* f1, const s_status::internal_state& state,
                                const std::array<double, 6>& closed) {
  if (refuse_open(f1)) return false;
  CLOSED = closed;
  M = {};
  S = {};
  for (int i = 0; i < 6; i += 2) {
    S[i][i + 1] = 1;
    S[i + 1][i] = -1;
  }
  s_status::init_all(state, 1, 0);
  const int n = *f1->parent_layout->n;
  c_tpsa::work_map t, a;
  {
    seeded_probe p(CLOSED);
    vok_spin::track_node_layout_flag_pr_t12_p(p.xs, state, f1);
    c_tpsa::equal_c_map_ray8(t.m, p.xs);
    M = matrix_of(t.m);
    write_matrix(*f1->info_block, M);
    write_orbit(f1->info_block->vector_a, p.orbit());
  }
  seeded_probe p(CLOSED);
  F1 = f1;
  // An energy patch scales the momenta: past one the map from f1 is no
  // longer symplectic, and only its true inverse carries the matrix.
  bool scaled = false;
  for (int k = 0; k < n; ++k) {
    scaled = scaled || (F1->patch && F1->patch->energy.value_or(0) != 0);
    vok_spin::track_node_layout_flag_pr_t12_p(p.xs, state, F1, F1->next);
    F1 = F1->next;
    c_tpsa::equal_c_map_ray8(a.m, p.xs);
    write_orbit(F1->info_block->vector_a, p.orbit());
    mat6 m{};
    if (!state.radiation && !scaled) {
      // the symplectic inverse S A^T S^T, in the stated order of products
      const mat6 am = matrix_of(a.m);
      m = mat_product(am, mat_product(M, mat_product(S, mat_product(mat_transpose(am), mat_transpose(S)))));
    } else {
      c_tpsa::work_map ai, r;
      c_tpsa::c_equalmap(ai.m, c_tpsa::powmap(a.m, -1));
      c_tpsa::c_equalmap(r.m, c_tpsa::c_concat(a.m, c_tpsa::c_concat(t.m, ai.m)));
      m = matrix_of(r.m);
    }
    write_matrix(*F1->info_block, m);
  }
  return true;
}

bool linear_one_magnet_maps_about(fibre* f1, const s_status::internal_state& state,
                                  std::array<double, 6> closed) {
  if (refuse_open(f1)) return false;
  CLOSED = closed;
  s_status::init_all(state, 1, 0);
  const int n = *f1->parent_layout->n;
  c_tpsa::work_map a;
  F1 = f1;
  for (int k = 0; k < n; ++k) {
    seeded_probe p(CLOSED);
    write_orbit(F1->info_block->vector_a, p.orbit());
    vok_spin::track_node_layout_flag_pr_t12_p(p.xs, state, F1, F1->next);
    CLOSED = p.orbit();
    write_orbit(F1->info_block->vector_b, CLOSED);
    c_tpsa::equal_c_map_ray8(a.m, p.xs);
    write_matrix(*F1->info_block, matrix_of(a.m));
    F1 = F1->next;
  }
  return true;
}

}  // namespace detail

void compute_linear_one_turn_maps(fibre* f1, const s_status::internal_state& state, std::optional<double> pz) {
  if (refuse_open(f1)) return;
  CLOSED = guess(pz);
  find_orbit_layout_noda_object(CLOSED, state, 1e-8, std::nullopt, f1, nullptr);
  detail::linear_one_turn_maps_about(f1, state, CLOSED);
}

void compute_linear_one_magnet_maps(fibre* f1, const s_status::internal_state& state, std::optional<double> pz) {
  if (refuse_open(f1)) return;
  CLOSED = guess(pz);
  find_orbit_layout_noda_object(CLOSED, state, 1e-8, std::nullopt, f1, nullptr);
  detail::linear_one_magnet_maps_about(f1, state, CLOSED);
}

}  // namespace vok::s_fitting_new
