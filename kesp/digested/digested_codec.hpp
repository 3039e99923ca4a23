#pragma once
// The digested file's field codec, private to kesp/digested: `put` and `get`
// under one list of member names, so that one field list serves writing and
// reading, with the checks `get` makes of each index and code as it reads.

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/digested/digested_file.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp::digested_detail {

// The routines the notes name; the bytes of a record's two length markers;
// the most cells an array read back may hold.
inline constexpr std::string_view r_read = "read_digested_kesp_file";
inline constexpr std::string_view r_write = "write_digested_kesp_file";
inline constexpr long long frame_bytes = 8;
inline constexpr long long max_cells = 100'000'000;

inline std::string_view rtrim(std::string_view s) { return sim_utils::trim_trailing(s); }
inline bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Element ix_ele of branch ix_branch, null when the lattice has none there.
inline const ele_struct* ele_at(const lat_struct& lat, int ix_branch, int ix_ele) {
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) {
    if (ix_branch == 0 && ix_ele >= 0 && ix_ele < static_cast<int>(lat.ele.size()))
      return &lat.ele[static_cast<std::size_t>(ix_ele)];
    return nullptr;
  }
  const branch_struct& b = lat.branch[static_cast<std::size_t>(ix_branch)];
  if (!b.ele || ix_ele < 0 || ix_ele > b.ele.ubound()) return nullptr;
  return &b.ele[ix_ele];
}

// The last element index of branch ix_branch, -1 when there is no such branch.
inline int n_ele_max_of(const lat_struct& lat, int ix_branch) {
  if (ix_branch == 0) return lat.n_ele_max;
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) return -1;
  const branch_struct& b = lat.branch[static_cast<std::size_t>(ix_branch)];
  return b.n_ele_max ? *b.n_ele_max : -1;
}

// Whether `v` is a species the parser could have named (digested_reader_checks.cpp).
bool species_code_known(int v);

// The same field lists serve writing and reading: `put` takes values,
// `get` fills references, both under the same member names.

class put {
 public:
  put() { b_.reserve(256); }
  void i32(int v) {
    const auto u = static_cast<std::uint32_t>(v);
    std::byte* p = grow(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((u >> (8 * i)) & 0xffu);
  }
  void log(bool v) { i32(v ? -1 : 0); }
  void r64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void u64(std::uint64_t u) {
    std::byte* p = grow(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>((u >> (8 * i)) & 0xffu);
  }
  void c128(std::complex<double> v) {
    r64(v.real());
    r64(v.imag());
  }
  // A text longer than its field is never cut: the record is marked, and
  // the file is not written.
  void text(std::string_view s, std::size_t width) {
    if (rtrim(s).size() > width) cut_ = true;
    std::byte* p = grow(width);
    for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::byte>(i < s.size() ? s[i] : ' ');
  }
  // A name of any length (file names, folders): its length, then its bytes.
  void name(std::string_view s) {
    i32(static_cast<int>(s.size()));
    std::byte* p = grow(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = static_cast<std::byte>(s[i]);
  }
  std::span<const std::byte> bytes() const { return b_; }
  bool cut() const { return cut_; }
  // The reader's checks (see get).
  void code(int, std::span<const std::string_view>, std::string_view, bool = false) {}
  void sign(int, std::string_view) {}
  void this_element(int, int) {}
  void element(int, int, std::string_view) {}
  void slaves(int, int, int) {}
  void lords(int, int, int) {}
  void control_index(int) {}
  void fork(int, int) {}
  void in_range(long long, long long, long long, std::string_view) {}
  void species(int, std::string_view, bool = false) {}
  void taylor_order(int, std::string_view) {}
  void anchor(int, std::string_view) {}
  void slot(int, std::string_view) {}

 private:
  std::byte* grow(std::size_t n) {
    const std::size_t at = b_.size();
    b_.resize(at + n);
    return b_.data() + at;
  }
  std::vector<std::byte> b_;
  bool cut_ = false;
};

class get {
 public:
  get(const std::vector<std::byte>& b, const digested_reader_struct& r) : b_(b), r_(&r) {}
  explicit get(const std::vector<std::byte>& b) : b_(b) {}
  void i32(int& v) {
    std::uint32_t u = 0;
    if (!take(4)) return;
    for (std::size_t i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b_[pos_ - 4 + i]) << (8 * i);
    v = static_cast<std::int32_t>(u);
  }
  void log(bool& v) {
    int i = 0;
    i32(i);
    v = (i & 1) != 0;
  }
  void r64(double& v) {
    std::uint64_t u = 0;
    if (!take(8)) return;
    for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b_[pos_ - 8 + i]) << (8 * i);
    v = std::bit_cast<double>(u);
  }
  void u64(std::uint64_t& u) {
    u = 0;
    if (!take(8)) return;
    for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b_[pos_ - 8 + i]) << (8 * i);
  }
  void c128(std::complex<double>& v) {
    double re = 0, im = 0;
    r64(re);
    r64(im);
    v = {re, im};
  }
  void text(std::string& s, std::size_t width) {
    if (!take(width)) return;
    std::string t(width, ' ');
    for (std::size_t i = 0; i < width; ++i) t[i] = static_cast<char>(b_[pos_ - width + i]);
    s = std::string(sim_utils::trim_trailing(t));
  }
  void name(std::string& s) {
    int n = -1;
    i32(n);
    if (n < 0) ok_ = false;
    if (!ok_ || !take(static_cast<std::size_t>(n))) return;
    s.assign(reinterpret_cast<const char*>(b_.data()) + (pos_ - static_cast<std::size_t>(n)),
             static_cast<std::size_t>(n));
    // The parser takes no text holding a NUL byte, so no writer wrote one.
    if (s.find('\0') != std::string::npos) ok_ = false;
  }
  int i32() {
    int v = 0;
    i32(v);
    return v;
  }
  // Every field taken and nothing left over.
  bool whole() const { return ok_ && pos_ == b_.size(); }
  std::size_t left() const { return ok_ ? b_.size() - pos_ : 0; }

  // The checks of the field lists: each index or code a record holds against
  // its table or the lattice read so far. One that does not fit leaves the
  // record not whole, with the reason in misfit().
  void code(int v, std::span<const std::string_view> names, std::string_view what, bool zero_ok = false) {
    if (zero_ok && v == 0) return;
    if (v < 0 || static_cast<std::size_t>(v) >= names.size() || iequals(names[static_cast<std::size_t>(v)], "GARBAGE!"))
      refuse(what, v, "NO SUCH CODE");
  }
  void sign(int v, std::string_view what) {
    if (v != 1 && v != -1) refuse(what, v, "NEITHER 1 NOR -1");
  }
  // The element's own place: the element and branch being read.
  void this_element(int ix_ele, int ix_branch) {
    if (r_ == nullptr || r_->ix_ele < 0) return;
    if (ix_ele != r_->ix_ele) refuse("IX_ELE", ix_ele, "NOT THE INDEX " + std::to_string(r_->ix_ele) + " READ");
    if (ix_branch != r_->ix_branch)
      refuse("IX_BRANCH", ix_branch, "NOT THE BRANCH " + std::to_string(r_->ix_branch) + " READ");
  }
  // An element of a branch read already.
  void element(int ix_ele, int ix_branch, std::string_view what) {
    if (r_ == nullptr || r_->lat == nullptr) return;
    const int n = ix_branch < 0 ? -1 : n_ele_max_of(*r_->lat, ix_branch);
    if (n < 0) refuse(what, ix_branch, "NO SUCH BRANCH");
    else if (ix_ele < 0 || ix_ele > n) refuse(what, ix_ele, "NOT IN 0.." + std::to_string(n));
  }
  // The n1 + n2 entries of a table of n_table from `first` on.
  void entries(int first, int n1, int n2, int n_table, std::string_view what, std::string_view counts) {
    if (n1 < 0 || n2 < 0) {
      refuse(counts, std::min(n1, n2), "A COUNT BELOW 0");
      return;
    }
    const long long last = static_cast<long long>(first) + n1 + n2 - 1;
    if (n1 + static_cast<long long>(n2) > 0 && (first < 1 || last > n_table))
      refuse(what, first, "ITS " + std::to_string(static_cast<long long>(n1) + n2) + " ENTRIES NOT IN 1.." +
                              std::to_string(n_table));
  }
  void slaves(int first, int n1, int n2) {
    entries(first, n1, n2, r_ && r_->lat ? r_->lat->n_control_max : INT_MAX, "IX_FIRST_SLAVE",
            "N_SLAVE, N_SLAVE_OVERLAP");
  }
  void lords(int first, int n1, int n2) {
    entries(first, n1, n2, r_ && r_->lat ? r_->lat->n_ic_max : INT_MAX, "IC_FIRST_LORD", "N_LORD, N_LORD_OVERLAP");
  }
  void control_index(int v) {
    if (r_ != nullptr && r_->lat != nullptr && (v < 1 || v > r_->lat->n_control_max))
      refuse("CONTROL INDEX", v, "NOT IN 1.." + std::to_string(r_->lat->n_control_max));
  }
  // A branch's fork: none, or an element of an earlier branch.
  void fork(int ix_from_branch, int ix_from_ele) {
    if (ix_from_branch == -1 || r_ == nullptr) return;
    if (ix_from_branch < 0 || ix_from_branch >= r_->ix_branch)
      refuse("IX_FROM_BRANCH", ix_from_branch, "NOT AN EARLIER BRANCH");
    else
      element(ix_from_ele, ix_from_branch, "IX_FROM_ELE");
  }
  void in_range(long long v, long long lo, long long hi, std::string_view what) {
    if (v < lo || v > hi) refuse(what, v, "NOT IN " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  // A species the parser could have named (see species_code_known).
  void species(int v, std::string_view what, bool unset_ok = false) {
    if (unset_ok && v == sim_utils::not_set_species) return;
    if (!species_code_known(v)) refuse(what, v, "NO SUCH SPECIES");
  }
  // An order the Taylor library takes (0: none asked for).
  void taylor_order(int v, std::string_view what) {
    const int largest = largest_taylor_order();
    if (v < 0 || v > largest) refuse(what, v, "NOT IN 0.." + std::to_string(largest) + ", THE TAYLOR LIBRARY'S ORDERS");
  }
  void anchor(int v, std::string_view what) { code(v, anchor_pt_name, what); }
  // An attribute slot, 0 for none.
  void slot(int v, std::string_view what) { in_range(v, 0, num_ele_attrib, what); }
  const std::string& misfit() const { return why_; }

 private:
  static bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  }
  void refuse(std::string_view what, long long v, const std::string& why) {
    if (!why_.empty()) return;
    why_ = std::string(what) + " = " + std::to_string(v) + ": " + why;
    ok_ = false;
  }
  bool take(std::size_t n) {
    if (!ok_ || b_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const std::vector<std::byte>& b_;
  const digested_reader_struct* r_ = nullptr;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string why_;
};

// Payload sizes of the records whose entries are counted.
template <class T, class F>
long long payload_of(F fn) {
  put p;
  T t{};
  fn(p, static_cast<const T&>(t));
  return static_cast<long long>(p.bytes().size());
}

}  // namespace kesp::digested_detail
