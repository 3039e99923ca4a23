#include "sim_utils/math/random_mod.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "numerical/erf.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace sim_utils {

namespace {

// Sobol direction numbers (Bratley-Fox), row j = bit j, column k = dimension
// k; m(k, j) * 2^(30 - j). Polynomials x+1, x^2+x+1, x^3+x+1, x^3+x^2+1,
// x^4+x+1, x^4+x^3+1.
constexpr int maxbit = 30;
constexpr std::uint32_t iv[maxbit][6] = {
    {0x20000000, 0x20000000, 0x20000000, 0x20000000, 0x20000000, 0x20000000},
    {0x30000000, 0x10000000, 0x30000000, 0x30000000, 0x10000000, 0x10000000},
    {0x28000000, 0x38000000, 0x38000000, 0x18000000, 0x18000000, 0x28000000},
    {0x3C000000, 0x2C000000, 0x14000000, 0x3C000000, 0x34000000, 0x24000000},
    {0x22000000, 0x1A000000, 0x0E000000, 0x0A000000, 0x32000000, 0x06000000},
    {0x33000000, 0x3D000000, 0x2B000000, 0x11000000, 0x09000000, 0x17000000},
    {0x2A800000, 0x21800000, 0x18800000, 0x2A800000, 0x2D800000, 0x3D800000},
    {0x3FC00000, 0x13C00000, 0x24C00000, 0x21C00000, 0x05400000, 0x1BC00000},
    {0x20200000, 0x3A200000, 0x36E00000, 0x32E00000, 0x38200000, 0x1DA00000},
    {0x30300000, 0x2D100000, 0x3F500000, 0x1D300000, 0x24100000, 0x0BD00000},
    {0x28280000, 0x19B80000, 0x16B80000, 0x38C80000, 0x2A180000, 0x35880000},
    {0x3C3C0000, 0x3FEC0000, 0x0F6C0000, 0x0C740000, 0x3D340000, 0x2FF40000},
    {0x22220000, 0x203A0000, 0x2E020000, 0x12E20000, 0x1FB20000, 0x338E0000},
    {0x33330000, 0x102D0000, 0x1B030000, 0x2D330000, 0x0C490000, 0x38E30000},
    {0x2AAA8000, 0x38198000, 0x20838000, 0x20C98000, 0x158D8000, 0x0E338000},
    {0x3FFFC000, 0x2C3FC000, 0x30C14000, 0x3077C000, 0x21554000, 0x2338C000},
    {0x20002000, 0x1A202000, 0x38E0E000, 0x18E2A000, 0x12002000, 0x138E2000},
    {0x30003000, 0x3D101000, 0x1452B000, 0x3C321000, 0x19001000, 0x28E31000},
    {0x28002800, 0x21B83800, 0x0E398800, 0x0A4B2800, 0x35801800, 0x2633A800},
    {0x3C003C00, 0x13EC2C00, 0x2BAE4C00, 0x11B5DC00, 0x31403400, 0x0738E400},
    {0x22002200, 0x3A3A1A00, 0x18E16E00, 0x2A018E00, 0x0A203200, 0x158E2600},
    {0x33003300, 0x2D2D3D00, 0x2450F500, 0x2103C300, 0x2D100900, 0x3FE30700},
    {0x2A802A80, 0x1999A180, 0x363AEB80, 0x3280A480, 0x07982D80, 0x1BB39580},
    {0x3FC03FC0, 0x3FFFD3C0, 0x3FADB6C0, 0x1DC11B40, 0x38740540, 0x1CF8FFC0},
    {0x20202020, 0x20001A20, 0x16E00020, 0x38E2A020, 0x27923820, 0x082E3BA0},
    {0x30303030, 0x10003D10, 0x0F500030, 0x0C321030, 0x28592410, 0x34330CD0},
    {0x28282828, 0x380021B8, 0x2EB80038, 0x124B2818, 0x3F95AA18, 0x2E3BA008},
    {0x3C3C3C3C, 0x2C0013EC, 0x1B6C0014, 0x2DB5DC3C, 0x1C617D34, 0x330CD034},
    {0x22222222, 0x1A003A3A, 0x2002000E, 0x20018E0A, 0x0DB23FB2, 0x3BA0082E},
    {0x33333333, 0x3D002D2D, 0x3003002B, 0x3003C311, 0x15491C49, 0x0CD03433},
};

constexpr double sobol_fac = 9.313225746154785e-10;  // 2^-30

// Folded normal distribution truncated at 8 sigma on a grid of 1/25 sigma;
// G[0..200], built on the first quick draw.
double G[201] = {};
// The uniform pair of one polar Box-Muller trial.
double A[2] = {};

random_state_struct& pick(random_state_struct* state) { return state ? *state : ran_state_dflt; }

// Bit pattern 0x2FFFFFFF: (largest float below 1) / 2147483647.
float uniform_scale_value() { return std::bit_cast<float>(std::uint32_t{0x2FFFFFFF}); }

int clock_seed() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return (tm.tm_mon + 1) + 11 * tm.tm_mday + 111 * tm.tm_hour + 1111 * tm.tm_min + 11111 * tm.tm_sec +
         111111 * static_cast<int>(ms);
}

void seed_state(random_state_struct& s, int seed) {
  s.sobol_count = 0;
  s.sobol_int.fill(0);
  s.uniform_scale = uniform_scale_value();
  if (seed == 0) seed = clock_seed();
  s.seed = seed;
  // |INT_MIN| wraps to itself, as in 32-bit arithmetic.
  const std::uint32_t a = seed < 0 ? 0u - static_cast<std::uint32_t>(seed) : static_cast<std::uint32_t>(seed);
  s.shift_word = static_cast<int>(a ^ 777755555u);
  s.lcg_word = static_cast<int>((a ^ 888889999u) | 1u);
  s.gauss_stored = false;
}

inline double pseudo_uniform(random_state_struct& s) {
  std::uint32_t w = static_cast<std::uint32_t>(s.shift_word);
  w ^= w << 13;
  w ^= w >> 17;
  w ^= w << 5;
  s.shift_word = static_cast<int>(w);

  // Park-Miller minimal standard, 16807 * word mod (2^31 - 1). For a word
  // in [0, 2^31 - 1] a 64-bit product folded at bit 31 gives exactly what
  // Schrage's method gives, without its division; a negative word (only
  // after a seed of -2^31) keeps Schrage's arithmetic.
  int y;
  if (s.lcg_word >= 0) {
    const std::uint64_t p = 16807u * static_cast<std::uint64_t>(s.lcg_word);
    std::uint64_t r = (p & 0x7FFFFFFFu) + (p >> 31);
    if (r >= 0x7FFFFFFFu) r -= 0x7FFFFFFFu;
    y = static_cast<int>(r);
  } else {
    const int k = s.lcg_word / 127773;
    y = 16807 * (s.lcg_word - 127773 * k) - 2836 * k;
    if (y < 0) y += 2147483647;
  }
  s.lcg_word = y;

  const std::uint32_t n = ((w ^ static_cast<std::uint32_t>(y)) & 0x7FFFFFFFu) | 1u;
  const float f = static_cast<float>(static_cast<int>(n)) * s.uniform_scale;
  return static_cast<double>(f);
}

// One Sobol step on dimensions 0..nd-1 of s.sobol_int. False (after the
// report) when the sequence is exhausted.
bool sobol_step(random_state_struct& s, int nd) {
  const int j = std::countr_one(static_cast<std::uint32_t>(s.sobol_count));  // 0-based bit
  if (j >= maxbit) {
    out_io(s_fatal, "super_sobseq", "SOBSEQ_MAXBIT TOO SMALL");
    if (global_com.stop_on_error) err_exit();
    return false;
  }
  for (int k = 0; k < nd; ++k) {
    s.sobol_int[static_cast<std::size_t>(k)] ^= static_cast<int>(iv[j][k]);
  }
  ++s.sobol_count;
  return true;
}

void build_gauss_table() {
  const double d = 2 * numerical::erf_s(5.65685424949238);
  for (int i = 0; i < 200; ++i) G[i] = numerical::erf_s(i / 35.35533905932738) / d;
  G[200] = 0.50000000001;
}

// bracket_index over G[0..200]: the i with G[i] <= u < G[i+1]. The folded
// deviate always lies in [G[0], G[200]), and G rises strictly, so this
// fixed-step search finds the same i as a bisection, without data-dependent
// branches; i never passes 199, so G[i+1] stays in the table.
inline int bracket_g(double u) {
  int i = 0;
  for (int step = 128; step > 0; step /= 2) {
    const int j = std::min(i + step, 199);
    i = G[j] <= u ? j : i;
  }
  return i;
}

double gauss_quick(random_state_struct& s, int dim_index) {
  if (G[1] == 0) build_gauss_table();
  double cut = 8;
  if (s.sigma_cut > 0) cut = std::min(s.sigma_cut, 8.0);

  double u;
  ran_uniform_scalar(u, &s, dim_index);
  double sign;
  if (u > 0.5) {
    u = u - 0.5;
    sign = 1;
  } else {
    u = 0.5 - u;
    sign = -1;
  }
  const int i = bracket_g(u);
  const double x = sign * (i + (u - G[i]) / (G[i + 1] - G[i])) / 25;
  return std::clamp(x, -cut, cut);
}

double gauss_exact(random_state_struct& s) {
  for (;;) {
    if (s.gauss_stored) {
      s.gauss_stored = false;
      const double c = s.gauss_saved;
      if (s.sigma_cut <= 0 || std::abs(c) < s.sigma_cut) return c;
    }
    double t1;
    double t2;
    double r;
    do {
      // Only the pseudo engine comes here, so this is a two-component
      // uniform vector draw.
      if (s.lcg_word < 0) seed_state(s, s.seed);
      A[0] = pseudo_uniform(s);
      if (s.lcg_word < 0) seed_state(s, s.seed);
      A[1] = pseudo_uniform(s);
      t1 = 2 * A[0] - 1;
      t2 = 2 * A[1] - 1;
      r = t1 * t1 + t2 * t2;
    } while (!(r > 0 && r < 1));
    const double f = std::sqrt(-2 * std::log(r) / r);
    s.gauss_saved = t2 * f;
    s.gauss_stored = true;
    const double c = t1 * f;
    if (s.sigma_cut <= 0 || std::abs(c) < s.sigma_cut) return c;
  }
}

}  // namespace

void ran_seed_put(int seed, random_state_struct* state) { seed_state(pick(state), seed); }

void ran_seed_get(int* seed, const random_state_struct* state) {
  if (seed) *seed = state ? state->seed : ran_state_dflt.seed;
}

void ran_engine(std::optional<std::string_view> set_name, std::string* get_name, random_state_struct* state) {
  random_state_struct& s = pick(state);
  if (get_name) {
    if (s.engine == engine_pseudo) *get_name = "pseudo";
    if (s.engine == engine_quasi) *get_name = "quasi";
  }
  if (!set_name) return;
  const std::string_view name = trim_trailing(*set_name);
  if (name == "pseudo") {
    s.engine = engine_pseudo;
  } else if (name == "quasi") {
    s.engine = engine_quasi;
    s.gauss_stored = false;
  } else {
    out_io(s_error, "ran_engine", "BAD RANDOM NUMBER ENGINE NAME: " + std::string(name));
  }
}

void ran_gauss_converter(std::optional<std::string_view> set_name, std::optional<double> set_sigma_cut,
                         std::string* get_name, double* get_sigma_cut, random_state_struct* state) {
  random_state_struct& s = pick(state);
  if (get_name) {
    if (s.gauss_converter == converter_quick) *get_name = "quick";
    if (s.gauss_converter == converter_exact) *get_name = "exact";
  }
  if (get_sigma_cut) *get_sigma_cut = s.sigma_cut;
  if (set_name) {
    const std::string_view name = trim_trailing(*set_name);
    if (name == "quick" || name == "limited") {
      s.gauss_converter = converter_quick;
    } else if (name == "exact") {
      s.gauss_converter = converter_exact;
    } else {
      out_io(s_error, "ran_gauss_converter", "BAD RANDOM NUMBER GAUSS_CONVERTER NAME: " + std::string(name));
    }
  }
  if (set_sigma_cut) s.sigma_cut = *set_sigma_cut;
}

void ran_uniform_scalar(double& value, random_state_struct* state, int dim_index) {
  random_state_struct& s = pick(state);
  if (s.lcg_word < 0) seed_state(s, s.seed);

  if (s.engine != engine_quasi) {
    value = pseudo_uniform(s);
    return;
  }

  if (dim_index == 1 && sobol_step(s, 6)) {
    for (std::size_t k = 0; k < 6; ++k) s.sobol_x[k] = s.sobol_int[k] * sobol_fac;
  }
  if (dim_index < 1 || dim_index > 6) {
    out_io(s_error, "ran_uniform_scalar", "NUMBER OF DIMENSIONS WANTED IS TOO LARGE!");
    if (global_com.stop_on_error) err_exit();
    value = 0;  // there is no such dimension
    return;
  }
  value = s.sobol_x[static_cast<std::size_t>(dim_index - 1)];
}

void ran_uniform_vector(numerical::vec_view<double> values, random_state_struct* state) {
  for (int i = 1; i <= values.size(); ++i) ran_uniform_scalar(values(i), state, i);
}

void ran_gauss_scalar(double& value, random_state_struct* state, int dim_index) {
  random_state_struct& s = pick(state);
  if (s.engine == engine_quasi || s.gauss_converter == converter_quick) {
    value = gauss_quick(s, dim_index);
  } else {
    value = gauss_exact(s);
  }
}

void ran_gauss_vector(numerical::vec_view<double> values, random_state_struct* state) {
  for (int i = 1; i <= values.size(); ++i) ran_gauss_scalar(values(i), state, i);
}

void super_sobseq(numerical::vec_view<double> x, random_state_struct* state) {
  random_state_struct& s = pick(state);
  const int nd = std::min(x.size(), 6);
  sobol_step(s, nd);
  for (int k = 1; k <= nd; ++k) x(k) = s.sobol_int[static_cast<std::size_t>(k - 1)] * sobol_fac;
}

void ran_default_state(const random_state_struct* set_state, random_state_struct* get_state) {
  if (set_state) ran_state_dflt = *set_state;
  if (get_state) *get_state = ran_state_dflt;
}

}  // namespace sim_utils
