#include "kesp/modules/taylor_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kesp/modules/equal_mod.hpp"
#include "numerical/indexx.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// First term (from 1) with these exponents, else 0.
template <class Series, class Expn>
int first_match(const Series& bete, const Expn& exponent) {
  if (!bete.term.allocated) return 0;
  for (int i = 1; i <= bete.term.size(); ++i) {
    if (bete.term(i).exponent == exponent) return i;
  }
  return 0;
}

int term_order(const taylor_term_struct& t) {
  int n = 0;
  for (int e : t.exponent) n += e;
  return n;
}

// Terms i+1..n move down one place and the list shrinks, `ref` kept; the
// last term going leaves an empty list, not an absent one.
void drop_term(taylor_struct& bete, int i) {
  auto& v = bete.term.v;
  v.erase(v.begin() + (i - bete.term.lb));
  init_taylor_series(bete, bete.term.size(), true);
}

void drop_em_term(em_taylor_struct& bete, int i) {
  auto& v = bete.term.v;
  v.erase(v.begin() + (i - bete.term.lb));
  init_em_taylor_series(bete, bete.term.size(), true);
}

// Tables of powers up to this exponent live on the stack.
constexpr int stack_powers = 16;

int largest_exponent(std::span<const taylor_struct> bete) {
  int m = 0;
  for (const taylor_struct& c : bete) {
    for (const taylor_term_struct& t : c.term.v) {
      for (int e : t.exponent) m = std::max(m, e);
    }
  }
  return m;
}

// value(i) = sum of coef * P(e1, x) * ... * P(e6, pz), multiplied left to right.
void sum_terms(std::span<const taylor_struct> bete, const std::array<double, 6>* pw, std::span<double> end_orb) {
  for (std::size_t i = 0; i < bete.size(); ++i) {
    double value = 0;
    for (const taylor_term_struct& t : bete[i].term.v) {
      const auto& e = t.exponent;
      value += t.coef * pw[e[0]][0] * pw[e[1]][1] * pw[e[2]][2] * pw[e[3]][3] * pw[e[4]][4] * pw[e[5]][5];
    }
    end_orb[i] = value;
  }
}

void fill_powers(std::array<double, 6>* pw, int m, const std::array<double, 6>& d) {
  pw[0].fill(1.0);
  for (int n = 1; n <= m; ++n) {
    for (std::size_t j = 0; j < 6; ++j) pw[n][j] = pw[n - 1][j] * d[j];
  }
}

// x^n by successive multiplication, as the power tables build it.
double int_power(double x, int n) {
  double p = 1;
  for (int k = 0; k < n; ++k) p *= x;
  return p;
}

// Field expansion: value and derivatives from a power table of the two
// transverse coordinates.
void sum_em_terms(std::span<const em_taylor_struct, 3> em_taylor, const std::array<double, 2>* q,
                  std::array<double, 3>& field, std::array<std::array<double, 3>, 3>* dfield) {
  for (std::size_t i = 0; i < 3; ++i) {
    double f = 0;
    for (const em_taylor_term_struct& t : em_taylor[i].term.v) {
      f += t.coef * q[t.exponent[0]][0] * q[t.exponent[1]][1];
    }
    field[i] = f;
  }
  if (!dfield) return;
  auto& d = *dfield;
  d = {};
  for (std::size_t i = 0; i < 3; ++i) {
    for (const em_taylor_term_struct& t : em_taylor[i].term.v) {
      const int e1 = t.exponent[0];
      const int e2 = t.exponent[1];
      if (e1 > 0) d[i][0] += e1 * t.coef * q[e1 - 1][0] * q[e2][1];
      if (e2 > 0) d[i][1] += t.coef * q[e1][0] * e2 * q[e2 - 1][1];
    }
  }
  d[0][2] = d[2][0];
  d[1][2] = d[2][1];
  d[2][2] = -(d[0][0] + d[1][1]);
}

}  // namespace

// ------------------------------------------------------ term bookkeeping

int taylor_term_index(taylor_struct& bete, const std::array<int, 6>& exponent, bool do_allocation) {
  if (const int i = first_match(bete, exponent); i > 0) return i;
  if (!do_allocation) return 0;
  const int n = bete.term.allocated ? bete.term.size() : 0;
  init_taylor_series(bete, n + 1, true);
  bete.term(n + 1).exponent = exponent;
  return n + 1;
}

void add_taylor_term(taylor_struct& bete, double coef, const std::array<int, 6>& exponent, bool replace) {
  const int i = taylor_term_index(bete, exponent, true);
  double& c = bete.term(i).coef;
  if (replace) {
    c = coef;
  } else {
    c += coef;
  }
  if (c == 0) drop_term(bete, i);
}

void remove_taylor_term(taylor_struct& bete, const std::array<int, 6>& exponent) {
  if (const int i = first_match(bete, exponent); i > 0) drop_term(bete, i);
}

double taylor_coef(const taylor_struct& bete, const std::array<int, 6>& exponent) {
  const int i = first_match(bete, exponent);
  return i > 0 ? bete.term(i).coef : 0.0;
}

std::array<int, 6> taylor_expn(std::span<const int> int_list) {
  std::array<int, 6> expn{};
  for (int v : int_list) {
    if (v >= 1 && v <= 6) ++expn[at(v - 1)];
  }
  return expn;
}

void taylor_make_unit(std::span<taylor_struct> bete, const std::array<double, 6>* ref_orb) {
  bete = bete.first(std::min<std::size_t>(bete.size(), 6));  // there are six variables
  for (std::size_t i = 0; i < bete.size(); ++i) {
    init_taylor_series(bete[i], 1);
    taylor_term_struct& t = bete[i].term(1);
    t.coef = 1.0;
    t.exponent = {};
    t.exponent[i] = 1;
  }
  if (!ref_orb) return;
  for (std::size_t i = 0; i < bete.size(); ++i) bete[i].ref = (*ref_orb)[i];
}

void kill_taylor(std::span<taylor_struct> bete) {
  for (taylor_struct& c : bete) {
    if (c.term.allocated) c.term = {};
  }
}

void taylor_clean(taylor_struct& bete) {
  if (!bete.term.allocated) return;
  const double tenth = static_cast<double>(0.1f);
  auto survives = [&](const taylor_term_struct& t) {
    return std::abs(t.coef) * int_power(tenth, term_order(t)) > 1e-10;
  };
  const auto& v = bete.term.v;
  if (std::all_of(v.begin(), v.end(), survives)) return;
  std::vector<taylor_term_struct> kept;
  std::copy_if(v.begin(), v.end(), std::back_inserter(kept), survives);
  bete.term = {};
  bete.term.allocated = true;
  bete.term.v = std::move(kept);
}

void taylor_extract_zeroth_order_part(std::span<const taylor_struct> bete, std::span<double> vec) {
  std::fill(vec.begin(), vec.end(), 0.0);
  const std::size_t n = std::min(bete.size(), vec.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int j = first_match(bete[i], std::array<int, 6>{});
    if (j > 0) vec[i] = bete[i].term(j).coef;
  }
}

int taylor_exponent_index(const std::array<int, 6>& exponent) {
  // Unsigned arithmetic so that huge exponents wrap as 32-bit integers do
  // instead of overflowing.
  std::uint32_t sum = 0;
  std::uint32_t key = 0;
  std::uint32_t weight = 1;
  for (int e : exponent) {
    const auto u = static_cast<std::uint32_t>(e);
    sum += u;
    key += weight * u;
    weight *= 10;
  }
  return static_cast<std::int32_t>(1000000u * sum + key);
}

void sort_taylor_terms(const taylor_struct& taylor_in, taylor_struct& taylor_sorted, std::optional<double> zero_cut) {
  const std::vector<taylor_term_struct> terms = taylor_in.term.v;
  const double ref = taylor_in.ref;
  const int n = static_cast<int>(terms.size());
  std::vector<int> key(at(n));
  std::vector<int> index(at(n));
  for (int i = 0; i < n; ++i) key[at(i)] = taylor_exponent_index(terms[at(i)].exponent);
  if (n > 0) numerical::indexx_i4b(key, index);

  init_taylor_series(taylor_sorted, -1);
  init_taylor_series(taylor_sorted, n);
  int n_kept = 0;
  for (int i = 0; i < n; ++i) {
    const taylor_term_struct& t = terms[at(index[at(i)] - 1)];
    if (zero_cut && std::abs(t.coef) <= *zero_cut) continue;
    taylor_sorted.term(++n_kept) = t;
  }
  if (n_kept < n) init_taylor_series(taylor_sorted, n_kept, true);
  taylor_sorted.ref = ref;
}

void truncate_taylor_to_order(std::span<const taylor_struct> taylor_in, int order, std::span<taylor_struct> taylor_out) {
  for (std::size_t i = 0; i < taylor_in.size(); ++i) {
    const taylor_struct copy = taylor_in[i];
    const auto low = [order](const taylor_term_struct& t) { return term_order(t) <= order; };
    const int n = static_cast<int>(std::count_if(copy.term.v.begin(), copy.term.v.end(), low));
    init_taylor_series(taylor_out[i], n);
    int k = 0;
    for (const taylor_term_struct& t : copy.term.v) {
      if (low(t)) taylor_out[i].term(++k) = t;
    }
    taylor_out[i].ref = copy.ref;
  }
}

void add_em_taylor_term(em_taylor_struct& bete, double coef, const std::array<int, 2>& exponent, bool replace) {
  const int i = first_match(bete, exponent);
  if (i == 0) {
    const int n = bete.term.allocated ? bete.term.size() : 0;
    init_em_taylor_series(bete, n + 1, true);
    bete.term(n + 1) = {coef, exponent};
    return;
  }
  double& c = bete.term(i).coef;
  if (replace) {
    c = coef;
  } else {
    c += coef;
  }
  if (c == 0) drop_em_term(bete, i);
}

std::array<int, 2> em_taylor_expn(std::span<const int> int_list) {
  std::array<int, 2> expn{};
  for (int v : int_list) {
    if (v >= 1 && v <= 2) ++expn[at(v - 1)];
  }
  return expn;
}

// ------------------------------------------------ evaluation and matrices

void track_taylor(const std::array<double, 6>& start, std::span<const taylor_struct> bete, std::span<double> end_orb,
                  const std::array<double, 6>* ref_orb) {
  std::array<double, 6> d;
  for (std::size_t k = 0; k < 6; ++k) d[k] = start[k] - (ref_orb ? (*ref_orb)[k] : bete[k].ref);
  const int m = largest_exponent(bete);
  if (m <= stack_powers) {
    std::array<std::array<double, 6>, stack_powers + 1> pw;
    fill_powers(pw.data(), m, d);
    sum_terms(bete, pw.data(), end_orb);
  } else {
    std::vector<std::array<double, 6>> pw(at(m + 1));
    fill_powers(pw.data(), m, d);
    sum_terms(bete, pw.data(), end_orb);
  }
}

std::array<double, 6> track_taylor(const std::array<double, 6>& start, std::span<const taylor_struct, 6> bete,
                                   const std::array<double, 6>* ref_orb) {
  std::array<double, 6> end_orb;
  track_taylor(start, std::span<const taylor_struct>(bete), end_orb, ref_orb);
  return end_orb;
}

void taylor_to_mat6(std::span<const taylor_struct, 6> a_taylor, const std::array<double, 6>& r_in,
                    std::array<double, 6>& vec0, sim_utils::mat6_t& mat6, std::array<double, 6>* r_out) {
  const std::array<double, 6> r = r_in;  // r_in may be one of the outputs
  std::array<double, 6> d;
  for (std::size_t j = 0; j < 6; ++j) d[j] = r[j] - a_taylor[j].ref;
  mat6 = {};
  vec0 = {};
  std::array<double, 6> value{};

  for (std::size_t i = 0; i < 6; ++i) {
    for (const taylor_term_struct& t : a_taylor[i].term.v) {
      const auto& e = t.exponent;
      std::array<double, 6> pw;
      double prod = t.coef;
      for (std::size_t j = 0; j < 6; ++j) {
        if (e[j] == 0) continue;
        pw[j] = int_power(d[j], e[j]);
        prod *= pw[j];
      }
      value[i] += prod;

      for (std::size_t l = 0; l < 6; ++l) {
        if (e[l] == 0) continue;
        double f;
        if (e[l] == 1) {
          f = t.coef;
        } else {
          if (d[l] == 0) continue;
          f = e[l] * t.coef * int_power(d[l], e[l] - 1);
        }
        for (std::size_t j = 0; j < 6; ++j) {
          if (j != l && e[j] != 0) f *= pw[j];
        }
        mat6[i][l] += f;
      }
    }
  }

  for (std::size_t i = 0; i < 6; ++i) {
    double lin = 0;
    for (std::size_t j = 0; j < 6; ++j) lin += mat6[i][j] * r[j];
    vec0[i] = value[i] - lin;
  }
  if (r_out) *r_out = value;
}

void mat6_to_taylor(const std::array<double, 6>& vec0, const sim_utils::mat6_t& mat6,
                    std::span<taylor_struct, 6> bete) {
  kill_taylor(bete);
  for (std::size_t i = 0; i < 6; ++i) {
    // A NaN compares unequal to 0, so it makes a term.
    int n = vec0[i] != 0 ? 1 : 0;
    for (double m : mat6[i]) n += m != 0 ? 1 : 0;
    init_taylor_series(bete[i], n, true);
    int k = 0;
    if (vec0[i] != 0) bete[i].term(++k) = {vec0[i], {}};
    for (std::size_t j = 0; j < 6; ++j) {
      if (mat6[i][j] == 0) continue;
      taylor_term_struct& t = bete[i].term(++k);
      t.coef = mat6[i][j];
      t.exponent = {};
      t.exponent[j] = 1;
    }
  }
}

void evaluate_em_taylor(const std::array<double, 2>& pos, std::span<const em_taylor_struct, 3> em_taylor,
                        std::array<double, 3>& field, std::array<std::array<double, 3>, 3>* dfield) {
  const std::array<double, 2> p = pos;
  int m = 0;
  for (const em_taylor_struct& c : em_taylor) {
    for (const em_taylor_term_struct& t : c.term.v) m = std::max({m, t.exponent[0], t.exponent[1]});
  }
  auto fill = [&](std::array<double, 2>* q) {
    q[0] = {1.0, 1.0};
    for (int n = 1; n <= m; ++n) q[n] = {q[n - 1][0] * p[0], q[n - 1][1] * p[1]};
  };
  if (m <= stack_powers) {
    std::array<std::array<double, 2>, stack_powers + 1> q;
    fill(q.data());
    sum_em_terms(em_taylor, q.data(), field, dfield);
  } else {
    std::vector<std::array<double, 2>> q(at(m + 1));
    fill(q.data());
    sum_em_terms(em_taylor, q.data(), field, dfield);
  }
}

// --------------------------------------------------------------- listing

namespace {

constexpr std::size_t listing_width = 100;

std::string component_label(int i, std::string_view out_type) {
  if (out_type.empty()) return record_io::format_value("i3", i) + ":";
  std::string_view names;
  if (out_type == "PHASE" && i >= 1 && i <= 6) names = "X PxY PyZ Pz";
  if (out_type == "SPIN" && i >= 1 && i <= 4) names = "S1SxSySz";
  if (names.empty()) return " ??:";
  std::string label(" ");
  label.append(names.substr(at(2 * (i - 1)), 2));
  label.push_back(':');
  return label;
}

std::string term_line(const std::string& label, const taylor_term_struct& t, const double* ref) {
  static const record_io::compiled_format fixed("(a, f20.12,  1x, 6i3, i9, f18.9)");
  static const record_io::compiled_format expo("(a, es20.11, 1x, 6i3, i9, f18.9)");
  std::vector<record_io::item> items{std::string_view(label), t.coef};
  for (int e : t.exponent) items.emplace_back(e);
  items.emplace_back(term_order(t));
  if (ref) items.emplace_back(*ref);
  // A NaN is not below the bound and takes the exponential form.
  const auto& fmt = std::abs(t.coef) < 100000 ? fixed : expo;
  const std::vector<std::string> rec = fmt.records(items);
  return rec.empty() ? std::string() : rec.front();
}

std::vector<std::string> build_listing(std::span<const taylor_struct> bete, std::optional<int> max_order,
                                       std::string_view out_type, bool clean) {
  std::vector<std::string> buf;
  if (bete.empty() || !bete[0].term.allocated) {
    return {"---------------------------------------------------", "A Taylor Map Does Not Exist."};
  }
  buf.emplace_back(" Taylor Terms:");
  if (out_type == "SPIN") {
    buf.emplace_back(" Out      Coef             Exponents           Order");
  } else {
    buf.emplace_back(" Out      Coef             Exponents           Order       Reference");
  }

  for (std::size_t ic = 0; ic < bete.size(); ++ic) {
    buf.emplace_back(" ---------------------------------------------------");
    const std::string label = component_label(static_cast<int>(ic) + 1, out_type);
    taylor_struct cleaned;
    const taylor_struct* comp = &bete[ic];
    if (clean) {
      cleaned = bete[ic];
      taylor_clean(cleaned);
      comp = &cleaned;
    }
    if (comp->term.v.empty()) {
      buf.push_back(label + "      No Terms.");
      continue;
    }
    taylor_struct sorted;
    sort_taylor_terms(*comp, sorted);
    for (int k = 1; k <= sorted.term.size(); ++k) {
      const taylor_term_struct& t = sorted.term(k);
      if (max_order && term_order(t) > *max_order) continue;
      const bool with_ref = k == 1 && out_type != "SPIN";
      buf.push_back(term_line(label, t, with_ref ? &sorted.ref : nullptr));
    }
  }
  for (std::string& line : buf) {
    if (line.size() > listing_width) line.resize(listing_width);
  }
  return buf;
}

}  // namespace

void type_taylors(std::span<const taylor_struct> bete, std::optional<int> max_order, sim_utils::string_array* lines,
                  int* n_lines, std::optional<int> file_unit, std::string_view out_type, bool clean) {
  const std::vector<std::string> buf = build_listing(bete, max_order, sim_utils::trim_trailing(out_type), clean);
  const int n = static_cast<int>(buf.size());

  if (lines) {
    sim_utils::re_allocate_string(*lines, n, false);
    if (n_lines) *n_lines = n;
    for (int i = 1; i <= n; ++i) {
      std::string_view s = buf[at(i - 1)];
      if (s.size() > lines->len) s = s.substr(0, lines->len);
      (*lines)(i) = std::string(sim_utils::trim_trailing(s));
    }
  } else {
    std::string line;
    for (const std::string& s : buf) {
      line.assign(1, ' ');
      line.append(sim_utils::trim_trailing(s));
      record_io::write_record(record_io::stdout_unit, line);
    }
  }

  if (file_unit) {
    for (const std::string& s : buf) record_io::write_record(*file_unit, sim_utils::trim_trailing(s));
  }
}

}  // namespace kesp
