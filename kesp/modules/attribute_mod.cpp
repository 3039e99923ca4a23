#include "kesp/modules/attribute_mod.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::trim_trailing;

constexpr std::size_t name_len = 40;

// Character i of s blank-padded.
char padded_at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : ' '; }

// First m characters of a and b equal, both taken blank-padded.
bool padded_prefix_equal(std::string_view a, std::string_view b, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i)
    if (padded_at(a, i) != padded_at(b, i)) return false;
  return true;
}

bool valid_key(int key) { return key >= 1 && key <= n_key; }

int n_control_vars(const ele_struct& ele) {
  if (!ele.control || !ele.control->var.allocated) return 0;
  return ele.control->var.size();
}

// Name of index ix for a key, with the controller variables of `ele` when
// given.
attrib_name_t name_of(int key, int ix, const ele_struct* ele) {
  if (attribute_array_init_needed) init_attribute_name_array();
  if (!valid_key(key)) return attrib_name_t("!BAD ELE KEY");

  if (key == taylor && ix > taylor_term_index_offset) {
    // Exponent digits 1..6 only; anything else names no term.
    int k = ix - taylor_term_index_offset;
    char digits[10];
    int n = 0;
    while (k > 0 && n < 10) {
      digits[n++] = static_cast<char>('0' + k % 10);
      k /= 10;
    }
    attrib_name_t out("TT");
    for (int i = n - 1; i >= 0; --i) {
      if (digits[i] < '1' || digits[i] > '6') return attrib_name_t("!BAD INDEX");
      out.append(std::string_view(&digits[i], 1));
    }
    return out;
  }

  const int n_var = ele ? n_control_vars(*ele) : 0;
  if ((key == group || key == overlay) && is_attribute(ix, control_var)) {
    const int j = ix - var_index_offset;
    if (j > n_var) return attrib_name_t("!BAD INDEX");
    return attrib_name_t(ele->control->var.v[static_cast<std::size_t>(j - 1)].name);
  }
  if (key == group && is_attribute(ix, old_control_var)) {
    const int j = ix - old_var_index_offset;
    if (j > n_var) return attrib_name_t("!BAD INDEX");
    attrib_name_t out("OLD_");
    out.append(ele->control->var.v[static_cast<std::size_t>(j - 1)].name);
    return out;
  }

  if (ix < 1 || ix > n_attrib_maxx) return attrib_name_t("!BAD INDEX");
  const attrib_entry_struct& e = attrib_array[key][ix];
  if (e.state == attrib_private) return attrib_name_t("!NULL");
  return attrib_name_t(e.name);
}

}  // namespace

// ------------------------------------------------------------- attrib_name_t

void attrib_name_t::assign(std::string_view s) {
  len_ = static_cast<int>(std::min(s.size(), buf_.size()));
  std::copy_n(s.data(), len_, buf_.data());
}

void attrib_name_t::append(std::string_view s) {
  const std::size_t room = buf_.size() - static_cast<std::size_t>(len_);
  const std::size_t n = std::min(s.size(), room);
  std::copy_n(s.data(), n, buf_.data() + len_);
  len_ += static_cast<int>(n);
}

std::ostream& operator<<(std::ostream& os, const attrib_name_t& a) { return os << a.view(); }

// ------------------------------------------------------------- table

void init_attribute_name1(int ix_key, int ix_attrib, std::string_view name, int attrib_state, bool override) {
  if (!valid_key(ix_key) || ix_attrib < 1 || ix_attrib > n_attrib_maxx) {
    sim_utils::out_io(sim_utils::s_fatal, "init_attribute_name1",
                      {"KEY OR ATTRIBUTE INDEX OUT OF RANGE: \\i0\\ \\i0\\ ", "FOR NAME: " + std::string(name)},
                      sim_utils::out_io_nums{.i_array = std::vector<int>{ix_key, ix_attrib}});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  attrib_entry_struct& e = attrib_array[ix_key][ix_attrib];
  const std::string_view new_name = trim_trailing(name.substr(0, std::min(name.size(), name_len)));
  if (!override && trim_trailing(e.name) != "!NULL") {
    sim_utils::out_io(sim_utils::s_fatal, "init_attribute_name1",
                      {"ERROR IN INITIALIZING ATTRIB_ARRAY FOR: " + std::string(key_name[ix_key]),
                       "IX_ATTRIB \\i0\\ ALREADY SET!",
                       "OLD/NEW NAMES: " + std::string(trim_trailing(e.name)) + " : " + std::string(new_name)},
                      sim_utils::out_io_nums{.i_array = std::vector<int>{ix_attrib}});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  }

  e.name.assign(new_name);
  e.state = attrib_state;
  if (!attribute_array_init_needed) init_short_attrib_array(ix_key);
}

namespace {
// Written with the short list of each key.
std::array<bool, n_key + 1> l_hard_edge_key{};
}  // namespace

void init_short_attrib_array(int ix_key) {
  const attrib_entry_struct& hard_edge = attrib_array[ix_key][l_hard_edge];
  l_hard_edge_key[ix_key] = hard_edge.state != attrib_private && hard_edge.name == "L_HARD_EDGE";
  int n = 0;
  for (int s = 1; s <= n_attrib_maxx; ++s) {
    const attrib_entry_struct& e = attrib_array[ix_key][s];
    if (e.name == "!NULL" || e.state == attrib_private) continue;
    ++n;
    short_attrib_array[ix_key][n] = e.name;
    attrib_ix[ix_key][n] = s;
  }
  attrib_num[ix_key] = n;
}

int n_attrib_string_max_len() {
  static int max_len = 0;
  if (attribute_array_init_needed) init_attribute_name_array();
  if (max_len != 0) return max_len;
  for (int k = 1; k <= n_key; ++k)
    for (int s = 1; s <= n_attrib_maxx; ++s)
      max_len = std::max(max_len, static_cast<int>(trim_trailing(attrib_array[k][s].name).size()));
  return max_len;
}

// ------------------------------------------------------------- name -> index

int attribute_index1(const ele_struct& ele, std::string_view name, std::string* full_name, bool can_abbreviate) {
  if ((ele.key == group || ele.key == overlay) && ele.control && ele.control->var.allocated) {
    const auto& var = ele.control->var;
    const std::string_view trimmed = trim_trailing(name);
    if (trimmed.substr(0, 4) == "OLD_") {
      for (int j = 1; j <= var.size(); ++j) {
        if (trim_trailing(var.v[static_cast<std::size_t>(j - 1)].name) == trimmed.substr(4)) {
          if (full_name) *full_name = std::string(name);
          return old_var_index_offset + j;
        }
      }
    } else {
      for (int j = 1; j <= var.size(); ++j) {
        if (trim_trailing(var.v[static_cast<std::size_t>(j - 1)].name) == trimmed) {
          if (full_name) *full_name = std::string(name);
          return var_index_offset + j;
        }
      }
    }
  }
  return attribute_index2(ele.key, name, full_name, can_abbreviate);
}

int attribute_index2(int key, std::string_view name, std::string* full_name, bool can_abbreviate) {
  if (attribute_array_init_needed) init_attribute_name_array();
  if (full_name) full_name->clear();

  const std::size_t n = trim_trailing(name).size();
  if (n == 0) return 0;
  // Only the first 40 characters take part, as in a 40-character buffer.
  const std::string_view buf = trim_trailing(name.substr(0, std::min(name.size(), name_len)));
  const std::size_t m = std::min(std::max<std::size_t>(n, 3), name_len);

  if (n >= 4 && buf.substr(0, 2) == "TT" && (key == 0 || key == taylor)) {
    // Exponent digits 1..6; a number past the 32-bit index range names nothing.
    std::int64_t k = 0;
    for (std::size_t i = 2; i < n; ++i) {
      const char c = padded_at(buf, i);
      if (c < '1' || c > '6') return 0;
      k = 10 * k + (c - '0');
      if (k > std::int64_t{INT32_MAX} - taylor_term_index_offset) return 0;
    }
    if (full_name) *full_name = std::string(name);
    return taylor_term_index_offset + static_cast<int>(k);
  }

  if (key < 0 || key > n_key) {
    sim_utils::out_io(sim_utils::s_fatal, "attribute_index2", "BAD KEY \\i0\\ ", key);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return 0;
  }

  const int k_first = key == 0 ? 1 : key;
  const int k_last = key == 0 ? n_key : key;
  int n_abbrev = 0;
  int candidate = 0;
  const std::string* candidate_name = nullptr;
  for (int k = k_first; k <= k_last; ++k) {
    for (int i = 1; i <= attrib_num[k]; ++i) {
      const std::string& entry = short_attrib_array[k][i];
      if (entry == buf) {
        if (full_name) *full_name = entry;
        return attrib_ix[k][i];
      }
      if (can_abbreviate && padded_prefix_equal(entry, buf, m)) {
        ++n_abbrev;
        candidate = attrib_ix[k][i];
        candidate_name = &entry;
      }
    }
  }

  if (n_abbrev == 1) {
    if (full_name) *full_name = *candidate_name;
    return candidate;
  }
  return 0;
}

bool has_attribute(const ele_struct& ele, std::string_view name) { return attribute_index1(ele, name) > 0; }

// ------------------------------------------------------------- index -> name

attrib_name_t attribute_name2(const ele_struct& ele, int ix) { return name_of(ele.key, ix, &ele); }

attrib_name_t attribute_name1(int key, int ix) { return name_of(key, ix, nullptr); }

bool has_orientation_attributes(const ele_struct& ele) {
  if (!valid_key(ele.key)) return false;
  // The per-key answers are written by the table build.
  if (attribute_array_init_needed) init_attribute_name_array();
  if (ele.key == em_field && (ele.slave_status == super_slave || ele.slave_status == multipass_slave)) return false;
  return has_orientation_attributes_key[ele.key];
}

bool has_l_hard_edge_attribute(int key) {
  if (attribute_array_init_needed) init_attribute_name_array();
  return valid_key(key) && l_hard_edge_key[key];
}

int corresponding_tot_attribute_index(const ele_struct& ele, int ix) {
  const attrib_name_t name = attribute_name2(ele, ix);
  int tot;
  if (name == "X_PITCH") tot = x_pitch_tot;
  else if (name == "Y_PITCH") tot = y_pitch_tot;
  else if (name == "X_OFFSET") tot = x_offset_tot;
  else if (name == "Y_OFFSET") tot = y_offset_tot;
  else if (name == "Z_OFFSET") tot = z_offset_tot;
  else if (name == "REF_TILT") tot = ref_tilt_tot;
  else if (name == "TILT" || name == "ROLL") tot = tilt_tot;
  else return -1;
  if (attribute_name2(ele, tot).view().starts_with('!')) return -1;
  return tot;
}

bool is_a_tot_attribute(const ele_struct& ele, int ix) {
  const attrib_name_t name = attribute_name2(ele, ix);
  for (std::string_view tot : {"X_PITCH_TOT", "Y_PITCH_TOT", "X_OFFSET_TOT", "Y_OFFSET_TOT", "Z_OFFSET_TOT",
                               "TILT_TOT", "ROLL_TOT", "REF_TILT_TOT"})
    if (name == tot) return true;
  return false;
}

}  // namespace kesp
