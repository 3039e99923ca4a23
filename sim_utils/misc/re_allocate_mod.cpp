#include "sim_utils/misc/re_allocate_mod.hpp"

#include <algorithm>
#include <utility>

#include "sim_utils/misc/utilities_mod.hpp"

namespace sim_utils {

namespace {

template <class T>
T fill_value(const std::optional<T>& init) {
  return init ? *init : T{};
}

template <class T>
void resize_1d(bounded_array<T>& a, int n, std::optional<bool> exact, const std::optional<T>& init) {
  const std::size_t want = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (!a.allocated) {
    a.v.assign(want, fill_value(init));
    a.lb = 1;
    a.allocated = true;
    return;
  }
  if (a.v.size() == want) return;
  if (!logic_option(true, exact) && want < a.v.size()) return;

  std::vector<T> fresh(want, fill_value(init));
  const std::size_t keep = std::min(want, a.v.size());
  for (std::size_t i = 0; i < keep; ++i) fresh[i] = std::move(a.v[i]);
  a.v = std::move(fresh);
  a.lb = 1;
}

// The requested bounds are compared as given; only the storage of an empty
// request takes the bounds 1 to 0.
template <class T>
void rebound(bounded_array<T>& a, int lb, int ub, std::optional<bool> exact, const std::optional<T>& init) {
  const int new_lb = ub < lb ? 1 : lb;
  const std::size_t want = ub < lb ? 0 : static_cast<std::size_t>(ub - lb + 1);
  if (!a.allocated) {
    a.v.assign(want, fill_value(init));
    a.lb = new_lb;
    a.allocated = true;
    return;
  }
  const int lo = a.lbound(), hi = a.ubound();
  if (lo == lb && hi == ub) return;
  if (!logic_option(true, exact) && lb >= lo && ub <= hi) return;

  std::vector<T> fresh(want, fill_value(init));
  for (int i = std::max(lb, lo); i <= std::min(ub, hi); ++i) {
    fresh[static_cast<std::size_t>(i - new_lb)] = std::move(a.v[static_cast<std::size_t>(i - lo)]);
  }
  a.v = std::move(fresh);
  a.lb = new_lb;
}

template <class T>
void resize_2d(array2d<T>& a, int m, int n, std::optional<bool> exact, const std::optional<T>& init) {
  m = std::max(m, 0);
  n = std::max(n, 0);
  const std::size_t want = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
  if (!a.allocated) {
    a.v.assign(want, fill_value(init));
    a.m = m;
    a.n = n;
    a.allocated = true;
    return;
  }
  if (a.m == m && a.n == n) return;
  if (!logic_option(true, exact) && m <= a.m && n <= a.n) return;

  std::vector<T> fresh(want, fill_value(init));
  const int keep_m = std::min(m, a.m), keep_n = std::min(n, a.n);
  for (int j = 0; j < keep_n; ++j) {
    for (int i = 0; i < keep_m; ++i) {
      fresh[static_cast<std::size_t>(i + j * m)] = std::move(a.v[static_cast<std::size_t>(i + j * a.m)]);
    }
  }
  a.v = std::move(fresh);
  a.m = m;
  a.n = n;
}

// The init text cut to the array's length, held without trailing blanks.
std::optional<std::string> fixed_text(std::optional<std::string_view> init, std::size_t len) {
  if (!init) return std::nullopt;
  std::string_view s = init->substr(0, std::min(init->size(), len));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::optional<var_str_struct> var_text(const var_str_struct* init) {
  if (!init) return std::nullopt;
  return *init;
}

}  // namespace

void re_allocate_string(string_array& arr, int n, std::optional<bool> exact,
                        std::optional<std::string_view> init_val) {
  resize_1d<std::string>(arr, n, exact, fixed_text(init_val, arr.len));
}
void re_allocate_var_string(bounded_array<var_str_struct>& arr, int n, std::optional<bool> exact,
                            const var_str_struct* init_val) {
  resize_1d(arr, n, exact, var_text(init_val));
}
void re_allocate_integer(bounded_array<int>& arr, int n, std::optional<bool> exact,
                         std::optional<int> init_val) {
  resize_1d(arr, n, exact, init_val);
}
void re_allocate_complex(bounded_array<std::complex<double>>& arr, int n, std::optional<bool> exact,
                         std::optional<std::complex<double>> init_val) {
  resize_1d(arr, n, exact, init_val);
}
void re_allocate_real(bounded_array<double>& arr, int n, std::optional<bool> exact,
                      std::optional<double> init_val) {
  resize_1d(arr, n, exact, init_val);
}
void re_allocate_logical(bounded_array<bool>& arr, int n, std::optional<bool> exact,
                         std::optional<bool> init_val) {
  resize_1d(arr, n, exact, init_val);
}
void re_allocate_all_pointer(bounded_array<all_pointer_struct>& arr, int n, std::optional<bool> exact) {
  resize_1d<all_pointer_struct>(arr, n, exact, std::nullopt);
}

void re_allocate2_string(string_array& arr, int lb, int ub, std::optional<bool> exact,
                         std::optional<std::string_view> init_val) {
  rebound<std::string>(arr, lb, ub, exact, fixed_text(init_val, arr.len));
}
void re_allocate2_var_string(bounded_array<var_str_struct>& arr, int lb, int ub, std::optional<bool> exact,
                             const var_str_struct* init_val) {
  rebound(arr, lb, ub, exact, var_text(init_val));
}
void re_allocate2_integer(bounded_array<int>& arr, int lb, int ub, std::optional<bool> exact,
                          std::optional<int> init_val) {
  rebound(arr, lb, ub, exact, init_val);
}
void re_allocate2_complex(bounded_array<std::complex<double>>& arr, int lb, int ub, std::optional<bool> exact,
                          std::optional<std::complex<double>> init_val) {
  rebound(arr, lb, ub, exact, init_val);
}
void re_allocate2_real(bounded_array<double>& arr, int lb, int ub, std::optional<bool> exact,
                       std::optional<double> init_val) {
  rebound(arr, lb, ub, exact, init_val);
}
void re_allocate2_logical(bounded_array<bool>& arr, int lb, int ub, std::optional<bool> exact,
                          std::optional<bool> init_val) {
  rebound(arr, lb, ub, exact, init_val);
}
void re_allocate2_all_pointer(bounded_array<all_pointer_struct>& arr, int lb, int ub,
                              std::optional<bool> exact) {
  rebound<all_pointer_struct>(arr, lb, ub, exact, std::nullopt);
}

void re_allocate_string2d(string_array2d& arr, int m, int n, std::optional<bool> exact,
                          std::optional<std::string_view> init_val) {
  resize_2d<std::string>(arr, m, n, exact, fixed_text(init_val, arr.len));
}
void re_allocate_var_string2d(array2d<var_str_struct>& arr, int m, int n, std::optional<bool> exact,
                              const var_str_struct* init_val) {
  resize_2d(arr, m, n, exact, var_text(init_val));
}
void re_allocate_integer2d(array2d<int>& arr, int m, int n, std::optional<bool> exact,
                           std::optional<int> init_val) {
  resize_2d(arr, m, n, exact, init_val);
}
void re_allocate_real2d(array2d<double>& arr, int m, int n, std::optional<bool> exact,
                        std::optional<double> init_val) {
  resize_2d(arr, m, n, exact, init_val);
}
void re_allocate_logical2d(array2d<bool>& arr, int m, int n, std::optional<bool> exact,
                           std::optional<bool> init_val) {
  resize_2d(arr, m, n, exact, init_val);
}

void re_associate_string(string_array& arr, int n, std::optional<bool> exact,
                         std::optional<std::string_view> init_val) {
  re_allocate_string(arr, n, exact, init_val);
}
void re_associate_var_string(bounded_array<var_str_struct>& arr, int n, std::optional<bool> exact,
                             const var_str_struct* init_val) {
  re_allocate_var_string(arr, n, exact, init_val);
}
void re_associate_integer(bounded_array<int>& arr, int n, std::optional<bool> exact,
                          std::optional<int> init_val) {
  re_allocate_integer(arr, n, exact, init_val);
}
void re_associate_real(bounded_array<double>& arr, int n, std::optional<bool> exact,
                       std::optional<double> init_val) {
  re_allocate_real(arr, n, exact, init_val);
}
void re_associate_logical(bounded_array<bool>& arr, int n, std::optional<bool> exact,
                          std::optional<bool> init_val) {
  re_allocate_logical(arr, n, exact, init_val);
}

}  // namespace sim_utils
