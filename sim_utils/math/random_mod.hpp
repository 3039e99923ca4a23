#pragma once
// The one source of random numbers: uniform deviates in (0, 1) and Gaussian
// deviates (mean 0, sigma 1) from a pseudo-random generator or from a
// six-dimensional Sobol sequence. Every operation works on a state record;
// with no state given it works on ran_state_dflt.
//
// Not reentrant: the default state and the Gaussian table are process-wide.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "numerical/nr_view.hpp"

namespace sim_utils {

// Engines.
constexpr int engine_pseudo = 1;  // xorshift combined with Park-Miller
constexpr int engine_quasi = 2;   // Sobol sequence
// Gaussian converters.
constexpr int converter_quick = 3;  // inverse normal distribution by table
constexpr int converter_exact = 4;  // polar Box-Muller

struct random_state_struct {
  int shift_word = -1;  // -1 until first seeded; no seeding leaves -1 here
  int lcg_word = -1;    // negative: not yet seeded
  bool gauss_stored = false;
  double gauss_saved = 0;
  int engine = engine_pseudo;
  int seed = 0;  // 0: the next seeding takes its seed from the clock
  float uniform_scale = 0.0f;
  int gauss_converter = converter_exact;
  double sigma_cut = -1;  // <= 0: no cut
  int sobol_count = 0;
  std::array<int, 6> sobol_int{};
  std::array<double, 6> sobol_x{};
};

inline random_state_struct ran_state_dflt;

// Sobol polynomials of the six dimensions: degree s, and the inner
// coefficients a(1)..a(s-1) as bits (highest bit a(1)). The direction table
// built from them is held ready-made.
inline constexpr std::array<int, 6> mdeg = {1, 2, 3, 3, 4, 4};
inline constexpr std::array<int, 6> ip = {0, 1, 1, 2, 1, 4};

// seed 0 asks for a seed made from the local date and time.
void ran_seed_put(int seed, random_state_struct* state = nullptr);
void ran_seed_get(int* seed, const random_state_struct* state = nullptr);

// get_name receives "pseudo" or "quasi"; then set_name, when given, selects
// the engine.
void ran_engine(std::optional<std::string_view> set_name = std::nullopt, std::string* get_name = nullptr,
                random_state_struct* state = nullptr);

// get_name receives "quick" or "exact" and get_sigma_cut the cut in force;
// then set_name ("quick", "limited", "exact") and set_sigma_cut are applied.
void ran_gauss_converter(std::optional<std::string_view> set_name = std::nullopt,
                         std::optional<double> set_sigma_cut = std::nullopt, std::string* get_name = nullptr,
                         double* get_sigma_cut = nullptr, random_state_struct* state = nullptr);

// dim_index matters only for the quasi engine: 1 advances the Sobol sequence
// and returns dimension 1; 2 to 6 return that dimension of the current point.
void ran_uniform_scalar(double& value, random_state_struct* state = nullptr, int dim_index = 1);
// Component i as ran_uniform_scalar with dim_index = i.
void ran_uniform_vector(numerical::vec_view<double> values, random_state_struct* state = nullptr);

void ran_gauss_scalar(double& value, random_state_struct* state = nullptr, int dim_index = 1);
void ran_gauss_vector(numerical::vec_view<double> values, random_state_struct* state = nullptr);

// One Sobol step on the first min(size of x, 6) dimensions of the state's
// sequence; sobol_x is left alone.
void super_sobseq(numerical::vec_view<double> x, random_state_struct* state = nullptr);

// Save (get_state) and restore (set_state) the default state; set first.
void ran_default_state(const random_state_struct* set_state = nullptr, random_state_struct* get_state = nullptr);

}  // namespace sim_utils
