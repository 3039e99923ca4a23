#pragma once
// Arrays that are resized keeping what they hold.
//
// Every member takes an optional `exact` (default true): with it the array
// ends with exactly the asked size or bounds; without it the array only ever
// grows. A size below 1 (or an upper bound below the lower) gives an empty,
// allocated array. The init value, when given, fills the whole new storage
// before the kept entries are copied back; it is not applied when nothing
// changes. The first call allocates.
//
// The one-dimensional `re_allocate_*` and `re_associate_*` members expect
// arrays indexed from 1 (as they make them). A by-reference array of the
// `re_associate_*` members is held in the same record as an owned one: its
// storage is replaced, so any pointer into the old entries is invalid after
// a call that changes it.

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/misc/var_str.hpp"

namespace sim_utils {

// Indexed from `lb` to lb + size - 1 through operator(). `allocated` tells a
// never-allocated array from one allocated with no entries; an empty array
// has the bounds 1 to 0.
template <class T>
struct bounded_array {
  int lb = 1;
  std::vector<T> v;
  bool allocated = false;

  bounded_array() = default;
  bounded_array(const bounded_array&) = default;
  bounded_array& operator=(const bounded_array&) = default;
  // A moved-from array is unallocated, not allocated and empty.
  bounded_array(bounded_array&& o) noexcept
      : lb(std::exchange(o.lb, 1)), v(std::move(o.v)), allocated(std::exchange(o.allocated, false)) {
    o.v.clear();
  }
  bounded_array& operator=(bounded_array&& o) noexcept {
    if (this == &o) return *this;
    lb = std::exchange(o.lb, 1);
    v = std::move(o.v);
    o.v.clear();
    allocated = std::exchange(o.allocated, false);
    return *this;
  }

  int size() const { return static_cast<int>(v.size()); }
  int lbound() const { return lb; }
  int ubound() const { return lb + size() - 1; }
  typename std::vector<T>::reference operator()(int i) { return v[static_cast<std::size_t>(i - lb)]; }
  typename std::vector<T>::const_reference operator()(int i) const {
    return v[static_cast<std::size_t>(i - lb)];
  }
};

// Indexed 1..m by 1..n, stored column by column.
template <class T>
struct array2d {
  int m = 0;
  int n = 0;
  std::vector<T> v;
  bool allocated = false;

  typename std::vector<T>::reference operator()(int i, int j) {
    return v[static_cast<std::size_t>((i - 1) + (j - 1) * m)];
  }
  typename std::vector<T>::const_reference operator()(int i, int j) const {
    return v[static_cast<std::size_t>((i - 1) + (j - 1) * m)];
  }
};

// Texts of the fixed length `len`, each held without trailing blanks. The
// length belongs to the array and never changes.
struct string_array : bounded_array<std::string> {
  std::size_t len;
  explicit string_array(std::size_t text_len) : len(text_len) {}
};

struct string_array2d : array2d<std::string> {
  std::size_t len;
  explicit string_array2d(std::size_t text_len) : len(text_len) {}
};

// One-dimensional, 1 to n. A string init value is cut to the array's length.
void re_allocate_string(string_array& arr, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<std::string_view> init_val = std::nullopt);
void re_allocate_var_string(bounded_array<var_str_struct>& arr, int n,
                            std::optional<bool> exact = std::nullopt,
                            const var_str_struct* init_val = nullptr);
void re_allocate_integer(bounded_array<int>& arr, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<int> init_val = std::nullopt);
void re_allocate_complex(bounded_array<std::complex<double>>& arr, int n,
                         std::optional<bool> exact = std::nullopt,
                         std::optional<std::complex<double>> init_val = std::nullopt);
void re_allocate_real(bounded_array<double>& arr, int n, std::optional<bool> exact = std::nullopt,
                      std::optional<double> init_val = std::nullopt);
void re_allocate_logical(bounded_array<bool>& arr, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<bool> init_val = std::nullopt);
// New entries refer to nothing; kept entries keep their references.
void re_allocate_all_pointer(bounded_array<all_pointer_struct>& arr, int n,
                             std::optional<bool> exact = std::nullopt);

// Bounds lb to ub. With exact false the array is replaced only when it does
// not cover lb to ub. Entries at indices common to the old and new bounds
// keep their values.
void re_allocate2_string(string_array& arr, int lb, int ub, std::optional<bool> exact = std::nullopt,
                         std::optional<std::string_view> init_val = std::nullopt);
void re_allocate2_var_string(bounded_array<var_str_struct>& arr, int lb, int ub,
                             std::optional<bool> exact = std::nullopt,
                             const var_str_struct* init_val = nullptr);
void re_allocate2_integer(bounded_array<int>& arr, int lb, int ub, std::optional<bool> exact = std::nullopt,
                          std::optional<int> init_val = std::nullopt);
void re_allocate2_complex(bounded_array<std::complex<double>>& arr, int lb, int ub,
                          std::optional<bool> exact = std::nullopt,
                          std::optional<std::complex<double>> init_val = std::nullopt);
void re_allocate2_real(bounded_array<double>& arr, int lb, int ub, std::optional<bool> exact = std::nullopt,
                       std::optional<double> init_val = std::nullopt);
void re_allocate2_logical(bounded_array<bool>& arr, int lb, int ub, std::optional<bool> exact = std::nullopt,
                          std::optional<bool> init_val = std::nullopt);
void re_allocate2_all_pointer(bounded_array<all_pointer_struct>& arr, int lb, int ub,
                              std::optional<bool> exact = std::nullopt);

// Two-dimensional, 1..m by 1..n. With exact false the array is replaced only
// when m or n exceeds its present extent; the block common to the old and new
// shapes keeps its values.
void re_allocate_string2d(string_array2d& arr, int m, int n, std::optional<bool> exact = std::nullopt,
                          std::optional<std::string_view> init_val = std::nullopt);
void re_allocate_var_string2d(array2d<var_str_struct>& arr, int m, int n,
                              std::optional<bool> exact = std::nullopt,
                              const var_str_struct* init_val = nullptr);
void re_allocate_integer2d(array2d<int>& arr, int m, int n, std::optional<bool> exact = std::nullopt,
                           std::optional<int> init_val = std::nullopt);
void re_allocate_real2d(array2d<double>& arr, int m, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<double> init_val = std::nullopt);
void re_allocate_logical2d(array2d<bool>& arr, int m, int n, std::optional<bool> exact = std::nullopt,
                           std::optional<bool> init_val = std::nullopt);

// Arrays held by reference: as the one-dimensional re_allocate members.
void re_associate_string(string_array& arr, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<std::string_view> init_val = std::nullopt);
void re_associate_var_string(bounded_array<var_str_struct>& arr, int n,
                             std::optional<bool> exact = std::nullopt,
                             const var_str_struct* init_val = nullptr);
void re_associate_integer(bounded_array<int>& arr, int n, std::optional<bool> exact = std::nullopt,
                          std::optional<int> init_val = std::nullopt);
void re_associate_real(bounded_array<double>& arr, int n, std::optional<bool> exact = std::nullopt,
                       std::optional<double> init_val = std::nullopt);
void re_associate_logical(bounded_array<bool>& arr, int n, std::optional<bool> exact = std::nullopt,
                          std::optional<bool> init_val = std::nullopt);

// The family names, resolved by the array's type.
inline void re_allocate(string_array& a, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<std::string_view> init_val = std::nullopt) {
  re_allocate_string(a, n, exact, init_val);
}
inline void re_allocate(bounded_array<var_str_struct>& a, int n, std::optional<bool> exact = std::nullopt,
                        const var_str_struct* init_val = nullptr) {
  re_allocate_var_string(a, n, exact, init_val);
}
inline void re_allocate(bounded_array<int>& a, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<int> init_val = std::nullopt) {
  re_allocate_integer(a, n, exact, init_val);
}
inline void re_allocate(bounded_array<std::complex<double>>& a, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<std::complex<double>> init_val = std::nullopt) {
  re_allocate_complex(a, n, exact, init_val);
}
inline void re_allocate(bounded_array<double>& a, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<double> init_val = std::nullopt) {
  re_allocate_real(a, n, exact, init_val);
}
inline void re_allocate(bounded_array<bool>& a, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<bool> init_val = std::nullopt) {
  re_allocate_logical(a, n, exact, init_val);
}
inline void re_allocate(bounded_array<all_pointer_struct>& a, int n, std::optional<bool> exact = std::nullopt) {
  re_allocate_all_pointer(a, n, exact);
}
inline void re_allocate(string_array2d& a, int m, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<std::string_view> init_val = std::nullopt) {
  re_allocate_string2d(a, m, n, exact, init_val);
}
inline void re_allocate(array2d<var_str_struct>& a, int m, int n, std::optional<bool> exact = std::nullopt,
                        const var_str_struct* init_val = nullptr) {
  re_allocate_var_string2d(a, m, n, exact, init_val);
}
inline void re_allocate(array2d<int>& a, int m, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<int> init_val = std::nullopt) {
  re_allocate_integer2d(a, m, n, exact, init_val);
}
inline void re_allocate(array2d<double>& a, int m, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<double> init_val = std::nullopt) {
  re_allocate_real2d(a, m, n, exact, init_val);
}
inline void re_allocate(array2d<bool>& a, int m, int n, std::optional<bool> exact = std::nullopt,
                        std::optional<bool> init_val = std::nullopt) {
  re_allocate_logical2d(a, m, n, exact, init_val);
}

inline void re_allocate2(string_array& a, int lb, int ub, std::optional<bool> exact = std::nullopt,
                         std::optional<std::string_view> init_val = std::nullopt) {
  re_allocate2_string(a, lb, ub, exact, init_val);
}
inline void re_allocate2(bounded_array<var_str_struct>& a, int lb, int ub,
                         std::optional<bool> exact = std::nullopt, const var_str_struct* init_val = nullptr) {
  re_allocate2_var_string(a, lb, ub, exact, init_val);
}
inline void re_allocate2(bounded_array<int>& a, int lb, int ub, std::optional<bool> exact = std::nullopt,
                         std::optional<int> init_val = std::nullopt) {
  re_allocate2_integer(a, lb, ub, exact, init_val);
}
inline void re_allocate2(bounded_array<std::complex<double>>& a, int lb, int ub,
                         std::optional<bool> exact = std::nullopt,
                         std::optional<std::complex<double>> init_val = std::nullopt) {
  re_allocate2_complex(a, lb, ub, exact, init_val);
}
inline void re_allocate2(bounded_array<double>& a, int lb, int ub, std::optional<bool> exact = std::nullopt,
                         std::optional<double> init_val = std::nullopt) {
  re_allocate2_real(a, lb, ub, exact, init_val);
}
inline void re_allocate2(bounded_array<bool>& a, int lb, int ub, std::optional<bool> exact = std::nullopt,
                         std::optional<bool> init_val = std::nullopt) {
  re_allocate2_logical(a, lb, ub, exact, init_val);
}
inline void re_allocate2(bounded_array<all_pointer_struct>& a, int lb, int ub,
                         std::optional<bool> exact = std::nullopt) {
  re_allocate2_all_pointer(a, lb, ub, exact);
}

inline void re_associate(string_array& a, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<std::string_view> init_val = std::nullopt) {
  re_associate_string(a, n, exact, init_val);
}
inline void re_associate(bounded_array<var_str_struct>& a, int n, std::optional<bool> exact = std::nullopt,
                         const var_str_struct* init_val = nullptr) {
  re_associate_var_string(a, n, exact, init_val);
}
inline void re_associate(bounded_array<int>& a, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<int> init_val = std::nullopt) {
  re_associate_integer(a, n, exact, init_val);
}
inline void re_associate(bounded_array<double>& a, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<double> init_val = std::nullopt) {
  re_associate_real(a, n, exact, init_val);
}
inline void re_associate(bounded_array<bool>& a, int n, std::optional<bool> exact = std::nullopt,
                         std::optional<bool> init_val = std::nullopt) {
  re_associate_logical(a, n, exact, init_val);
}

}  // namespace sim_utils
