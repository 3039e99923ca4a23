#include "sim_utils/file/filename_mod.hpp"

#include <cstdlib>

#include "sim_utils/io/output_mod.hpp"

namespace sim_utils {

namespace {

std::string_view rtrim(std::string_view s) {
  auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

std::string_view ltrim_blank_tab(std::string_view s) {
  auto n = s.find_first_not_of(" \t");
  return n == std::string_view::npos ? std::string_view{} : s.substr(n);
}

// Value of an environment variable; empty when unset.
std::string env_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace

void fullfilename(std::string_view filename, std::string& out, bool* name_ok, std::size_t out_len) {
  std::string_view in = rtrim(filename);
  if (name_ok) *name_ok = false;
  std::string input(in);
  // Whatever the output receives is cut at the caller's length.
  out = input.substr(0, out_len);
  if (in.empty()) return;
  if (in.size() > out_len) {
    out_io(s_error, "FullFileName", "Outfile argument string length too small: \\i0\\ ",
           static_cast<int>(out_len));
    return;
  }

  const auto ix_dollar = in.find('$');
  const auto ix_colon = in.find(':');
  const auto ix_slash = in.find('/');
  std::string work = input;

  if (ix_dollar == 0) {
    if (ix_slash == std::string_view::npos) {
      work = env_value(in.substr(1));
      if (work.empty()) return;
    } else if (ix_slash > 1) {  // 1-based position greater than 2
      std::string value = env_value(in.substr(1, ix_slash - 1));
      if (value.empty()) return;
      work = value + std::string(in.substr(ix_slash));
    }
    // "$/..." stays as it is.
  } else {
    if (ix_colon != std::string_view::npos && ix_colon > 0) {
      std::string value = env_value(in.substr(0, ix_colon));
      if (value.empty()) return;
      work = value + "/" + std::string(in.substr(ix_colon + 1));
    }
    const auto ib = work.find('[');
    const auto jb = work.find(']');
    if (ib != std::string::npos || jb != std::string::npos) {
      if (ib == std::string::npos || jb < ib) return;
      // A "[" without "]" has an empty range: only the "[" goes.
      if (jb != std::string::npos)
        for (std::size_t k = ib + 1; k <= jb; ++k)
          if (work[k] == '.' || work[k] == ']') work[k] = '/';
      work.erase(ib, 1);
    }
  }

  if (work.size() > out_len) work.resize(out_len);
  out = std::move(work);
  if (name_ok) *name_ok = true;
}

int splitfilename(std::string_view filename, std::string& path, std::string& basename, bool* path_relative) {
  std::string_view name = rtrim(filename);
  const auto k = name.find_last_of("]:/");
  const std::size_t n_dir = (k == std::string_view::npos) ? 0 : k + 1;
  std::string_view dir = ltrim_blank_tab(name.substr(0, n_dir));
  path = std::string(dir);
  basename = std::string(name.substr(n_dir));
  const auto w = dir.find_first_of(" \t");
  int len = static_cast<int>(w == std::string_view::npos ? dir.size() : w);
  if (path_relative) *path_relative = file_name_is_relative(dir);
  return len;
}

bool file_name_is_relative(std::string_view filename) {
  std::string_view name = ltrim_blank_tab(filename);
  if (rtrim(name).empty()) return true;
  if (name[0] == '/' || name[0] == '~' || name.find(':') != std::string_view::npos) return false;
  if (name[0] == '.' || name.starts_with("[.") || name.starts_with("[-")) return true;
  if (name[0] == '[' || name[0] == '$') return false;
  return true;
}

void simplify_path(std::string_view in, std::string& out) {
  std::string s(rtrim(in));

  // "./" components.
  std::size_t pos = 0;
  for (;;) {
    const auto i = s.find("./", pos);
    if (i == std::string::npos) break;
    if (i == 0) {
      s.erase(0, 2);
    } else if (s[i - 1] == '/') {
      s.erase(i, 2);
    } else {
      pos = i + 1;
    }
  }

  // "dir/../" pairs.
  pos = 0;
  for (;;) {
    const auto i = s.find("/..", pos);
    if (i == std::string::npos) break;
    if (i + 3 >= s.size() || s[i + 3] != '/') {
      pos = i + 3;
      continue;
    }
    const auto j = (i == 0) ? std::string::npos : s.rfind('/', i - 1);
    if (j != std::string::npos) {
      s.erase(j + 1, i + 3 - j);
    } else {
      s.erase(0, i + 4);
    }
    if (pos > s.size()) pos = s.size();
  }
  out = std::move(s);
}

void append_subdirectory(std::string_view dir, std::string_view sub_dir, std::string& out, bool& err) {
  err = false;
  std::string_view d = rtrim(dir);
  std::string_view sd = rtrim(sub_dir);
  if (d.empty() || d == "." || d == "./") {
    out = std::string(sd);
    return;
  }
  if (sd.empty()) {
    out = std::string(d);
    return;
  }
  const bool d_slash = d.back() == '/';
  const bool s_slash = sd.front() == '/';
  if (d_slash && s_slash) {
    out = std::string(d) + std::string(sd.substr(1));
  } else if (d_slash || s_slash) {
    out = std::string(d) + std::string(sd);
  } else {
    out = std::string(d) + "/" + std::string(sd);
  }
}

}  // namespace sim_utils
