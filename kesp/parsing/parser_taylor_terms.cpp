// Taylor-element terms and wiggler TERM(i) items of the attribute setter.

#include "kesp/parsing/parser_taylor_terms.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>

#include "kesp/modules/taylor_mod.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

std::string trimmed_name(const ele_struct& ele) {
  std::string s = ele.name;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Largest wiggler term index accepted: the term list is sized by it.
constexpr int max_wiggler_term_index = 1'000'000;

}  // namespace

void parse_taylor_ele_term(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string term_text = bp_com.parse_line;  // shown when the term cannot be parsed
  std::string word;
  int ix_word = 0;

  get_next_word(word, ix_word, ":, =(){", delim, delim_found, true, true);
  static constexpr std::array<std::string_view, 9> rotation_names = {"XX", "XY", "XZ", "YX", "YY",
                                                                     "YZ", "ZX", "ZY", "ZZ"};
  for (std::string_view r : rotation_names) {
    if (word == r) {
      parser_error("OLD STYLE, ROTATION MATRIX BASED SPIN TAYLOR MAP FOR " + ele.name,
                   "MUST BE CONVERTED TO NEW STYLE QUATERNON BASED MAP.");
      err_flag = true;
      return;
    }
  }

  int i_spin = -1;
  int i_out = 0;
  if (word == "S1") i_spin = 0;
  else if (word == "SX") i_spin = 1;
  else if (word == "SY") i_spin = 2;
  else if (word == "SZ") i_spin = 3;
  else {
    bool ok = delim == ':' && !word.empty() && sim_utils::is_integer(word);
    if (ok) {
      try {
        i_out = std::stoi(word);
      } catch (...) {
        ok = false;
      }
    }
    if (!ok) {
      parser_error("BAD \"OUT\" COMPONENT: " + word, "IN TERM FOR TAYLOR ELEMENT: " + ele.name);
      err_flag = true;
      return;
    }
  }

  double coef = 0;
  parse_evaluate_value(ele.name, coef, lat, delim, delim_found, err_flag, ",|");
  if (err_flag) return;
  const char form = delim;
  std::array<int, 6> expn{};

  if (form == '|') {
    get_next_word(word, ix_word, "}", delim, delim_found, true);
    if (!word.empty() || delim != '}') {
      std::string front = word;
      while (!front.empty() && front.back() == ' ') front.pop_back();
      bp_com.parse_line = front + (delim_found ? std::string(1, delim) : std::string()) + bp_com.parse_line;
      delim = form;
    }
  }

  // Every refusal below is reported through err_flag as well as the message.
  auto refuse = [&](const std::string& what) {
    parser_error(what + ele.name, "CANNOT PARSE: " + term_text);
    err_flag = true;
  };

  for (int i = 1; i <= 100 && delim != '}'; ++i) {
    int n = 0;
    parser_get_integer(n, word, ix_word, delim, delim_found, err_flag, "BAD EXPONENT");
    if (err_flag) return;
    if (!expect_one_of("} ", true, ele, delim, delim_found)) {
      err_flag = true;
      return;
    }
    if (form == ',') {
      if (!expect_one_of(i < 6 ? " " : "}", true, ele, delim, delim_found) || i > 6) {
        err_flag = true;
        return;
      }
      expn[static_cast<std::size_t>(i - 1)] = n;
    } else {
      if (n <= 0) return refuse("BAD EXPONENT VALUE FOR TAYLOR ELEMENT: ");
      for (; n > 0; n /= 10) {
        const int d = n % 10;
        if (d < 1 || d > 6) return refuse("BAD EXPONENT VALUE FOR TAYLOR ELEMENT: ");
        ++expn[static_cast<std::size_t>(d - 1)];
      }
    }
  }

  bool added = true;
  if (i_spin >= 0) {
    add_taylor_term(ele.spin_taylor[static_cast<std::size_t>(i_spin)], coef, expn, true);
  } else if (i_out >= 1 && i_out <= 6) {
    add_taylor_term(ele.taylor[static_cast<std::size_t>(i_out - 1)], coef, expn, true);
  } else {
    parser_error("\"OUT\" VALUE IN TAYLOR TERM NOT IN RANGE (1 - 6)", "FOR TAYLOR ELEMENT: " + ele.name);
    added = false;
  }

  get_next_word(word, ix_word, "},", delim, delim_found, true);
  if (!word.empty() || (delim_found && delim != ',')) return refuse("BAD TERM ENDING FOR TAYLOR ELEMENT: ");
  err_flag = !added;
}

void parse_wiggler_term(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  err_flag = true;
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;

  if (delim != '(') {
    parser_error("\"TERM\" FOR A WIGGLER NOT FOLLOWED BY A \"(\" FOR: " + ele.name);
    return;
  }
  int ix_term = 0;
  std::string word;
  int ix_word = 0;
  parser_get_integer(ix_term, word, ix_word, delim, delim_found, err_flag, "BAD WIGGLER \"TERM(IX)\" CONSTRUCT");
  if (err_flag) return;
  err_flag = true;
  // The index sizes the term list: a non-positive or absurd one is refused.
  if (ix_term < 1 || ix_term > max_wiggler_term_index) {
    parser_error("BAD WIGGLER \"TERM(IX)\" CONSTRUCT", "FOR: " + ele.name);
    return;
  }
  if (delim != ')') {
    parser_error("CANNOT FIND CLOSING \")\" for a \"TERM(i)\" FOR A WIGGLER\"", "FOR: " + ele.name);
    return;
  }
  const std::string str_ix = "TERM(" + std::to_string(ix_term) + ")";
  const std::string err_str = trimmed_name(ele) + " " + str_ix;

  if (ele.cartesian_map.size() > 0 && ele.cartesian_map(ele.cartesian_map.lbound()).ptr) {
    auto& terms = ele.cartesian_map(ele.cartesian_map.lbound()).ptr->term;
    if (terms.size() < ix_term) {
      terms.v.resize(static_cast<std::size_t>(ix_term));
      terms.allocated = true;
    }
  } else {
    ele.cartesian_map = sim_utils::bounded_array<cartesian_map_struct>{};
    ele.cartesian_map.v.resize(1);
    ele.cartesian_map.allocated = true;
    cartesian_map_struct& cm = ele.cartesian_map(1);
    auto* tl = new cartesian_map_term_struct;
    tl->term.v.resize(static_cast<std::size_t>(ix_term));
    tl->term.allocated = true;
    tl->file = bp_com.line2_location;
    cm.ptr.reset(tl);
    cm.master_parameter = polarity;
  }
  cartesian_map_term1_struct& t = ele.cartesian_map(ele.cartesian_map.lbound()).ptr->term(ix_term);

  get_next_word(word, ix_word, ":,={}", delim, delim_found, true);
  bool syntax_ok = word.empty() && delim == '=';
  if (syntax_ok) {
    get_next_word(word, ix_word, ":,={}", delim, delim_found, true);
    syntax_ok = word.empty() && delim == '{';
  }
  if (!syntax_ok) {
    parser_error("CONFUSED SYNTAX FOR TERM IN WIGGLER: " + ele.name, str_ix);
    return;
  }

  parse_evaluate_value(err_str, t.coef, lat, delim, delim_found, err_flag, ",");
  if (err_flag) return;
  parse_evaluate_value(err_str, t.kx, lat, delim, delim_found, err_flag, ",");
  if (err_flag) return;
  parse_evaluate_value(err_str, t.ky, lat, delim, delim_found, err_flag, ",");
  if (err_flag) return;
  parse_evaluate_value(err_str, t.kz, lat, delim, delim_found, err_flag, ",");
  if (err_flag) return;
  double fifth = 0;
  parse_evaluate_value(err_str, fifth, lat, delim, delim_found, err_flag, ",}");
  if (err_flag) return;
  t.family = family_y;

  const bool short_form = delim == '}';
  if (short_form) {
    t.phi_z = fifth;
  } else {
    t.x0 = fifth;
    parse_evaluate_value(err_str, t.y0, lat, delim, delim_found, err_flag, ",");
    if (err_flag) return;
    parse_evaluate_value(err_str, t.phi_z, lat, delim, delim_found, err_flag, ",");
    if (err_flag) return;
    get_switch("FAMILY", std::span<const std::string_view>(cartesian_map_family_name).subspan(1, 4), t.family,
               err_flag, ele, delim, delim_found);
    if (err_flag) return;
    if (!expect_this("}", true, false, "AFTER \"FAMILY\" SWITCH", ele, delim, delim_found)) {
      err_flag = true;
      return;
    }
    parser_error("\"HYBRID\" STYLE WIGGLER TERMS DEPRECATED. PLEASE CONVERT TO CARTESIAN_MAP FORM.", std::nullopt,
                 std::nullopt, std::nullopt, nullptr, nullptr, false, sim_utils::s_warn);
  }

  const double kx2 = t.kx * t.kx, ky2 = t.ky * t.ky, kz2 = t.kz * t.kz;
  const double tol = 1e-5 * (kx2 + ky2 + kz2);
  if (std::abs(ky2 - kx2 - kz2) < tol) {
    t.form = hyper_y;
    if (short_form && t.kx == 0) t.kx = wiggler_k_floor;
  } else if (std::abs(kx2 + ky2 - kz2) < tol) {
    t.form = hyper_xy;
    if (short_form) {
      // The floors go in before the division, so that ky = 0 gives no inf or NaN.
      if (t.kx == 0) t.kx = wiggler_k_floor;
      if (t.ky == 0) t.ky = wiggler_k_floor;
      t.coef = t.coef * t.kz / t.ky;
    }
  } else if (std::abs(kx2 - ky2 - kz2) < tol) {
    t.form = hyper_x;
    if (short_form) {
      if (t.ky == 0) t.ky = wiggler_k_floor;
      t.coef = t.coef * t.kx / t.ky;
    }
  } else {
    parser_error("WIGGLER TERM DOES NOT HAVE CONSISTANT Kx, Ky, and Kz", "FOR WIGGLER: " + ele.name + "  " + str_ix);
    err_flag = true;
    return;
  }

  get_next_word(word, ix_word, ":,=()", delim, delim_found, true);
  if (!word.empty()) {
    parser_error("BAD SYNTAX FOR WIGGLER: " + ele.name, str_ix);
    err_flag = true;
    return;
  }
  ele.field_calc = fieldmap;
}

}  // namespace kesp
