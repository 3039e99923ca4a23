// Library start and end: the two universes and the work layout.

#include "vok/layouts/madx_vok_module.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace vok::madx_vok_module {

namespace sfb = vok::s_fibre_bundle;

namespace {

struct containers {
  mad_universe* u = nullptr;
  mad_universe* t = nullptr;
  layout* k = nullptr;
};

// Sets replaced by a repeated start. Never destroyed, so that what it holds
// stays reachable until vok_end or the end of the process.
std::vector<containers>& retired() {
  static auto* sets = new std::vector<containers>;
  return *sets;
}

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void free_universe(mad_universe*& u) {
  if (!u) return;
  sfb::kill_universe(*u);
  delete u;
  u = nullptr;
}

void free_layout(layout*& l) {
  if (!l) return;
  sfb::kill_layout(*l);
  delete l;
  l = nullptr;
}

void fill_spin_tables() {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const int k = 3 * (i - 1) + j;
      s_status::ind_spin[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 6 + k;
      s_status::k1_spin[static_cast<std::size_t>(k)] = i;
      s_status::k2_spin[static_cast<std::size_t>(k)] = j;
    }
  }
}

void start(bool with_layouts) {
  if (m_u || m_t || kespl) retired().push_back({m_u, m_t, kespl});
  m_u = new mad_universe;
  sfb::set_up_universe(*m_u);
  if (with_layouts) sfb::append_empty_layout(*m_u);
  m_t = new mad_universe;
  sfb::set_up_universe(*m_t);
  if (with_layouts) sfb::append_empty_layout(*m_t);
  kespl = new layout;
  sfb::set_up(*kespl);
  kespl->name = std::string(kespl_name);
  s_fitting::point_m_u(*m_u, *m_t);
  fill_spin_tables();
}

std::string trimmed(std::string_view s) {
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(s.substr(0, n + 1));
}

void write_flat_files(std::optional<std::string_view> file1, std::optional<std::string_view> file2) {
  if (m_t->n.value_or(0) == 0) {
    const int n = m_u->n.value_or(0);
    for (int i = 1; i <= n; ++i) {
      std::string name = "flat" + std::to_string(i) + ".txt";
      file_handler::context(name);
      say({"printing flat file ", name});
      layout* l = nullptr;
      sfb::move_to_layout_i(*m_u, l, i);
      madx_keywords::print_new_flat(*l, name);
    }
  } else if (file1 && file2) {
    say({"printing the universes in ", trimmed(*file1), trimmed(*file2)});
    madx_keywords::print_universe(*m_u, *file1);
    madx_keywords::print_universe_pointed(*m_u, *m_t, *file2);
  } else {
    say({"printing the universes in ", " m_u.txt and m_t.txt "});
    madx_keywords::print_universe(*m_u, "m_u.txt");
    madx_keywords::print_universe_pointed(*m_u, *m_t, "m_t.txt");
  }
}

}  // namespace

void vok_ini_no_append() { start(false); }

void vok_ini() { start(true); }

void vok_end(std::optional<int> graphic, std::optional<bool> flat_file, std::optional<std::string_view> file1,
             std::optional<std::string_view> file2) {
  if (!m_u) return;
  if (graphic && *graphic > 0) {
    open_gino_graphics();
    for (int i = 2; i <= *graphic; ++i) call_gino("MINI");
    close_gino_graphics();
  }
  if (flat_file.value_or(false)) write_flat_files(file1, file2);

  // The fitting module must not keep referring to freed universes.
  const auto forget = [](const containers& c) {
    if (s_fitting::m_u == c.u || s_fitting::m_u == c.t) s_fitting::m_u = nullptr;
    if (s_fitting::m_t == c.u || s_fitting::m_t == c.t) s_fitting::m_t = nullptr;
  };
  for (containers& c : retired()) {
    forget(c);
    free_universe(c.t);
    free_universe(c.u);
    free_layout(c.k);
  }
  retired().clear();
  forget({m_u, m_t, kespl});
  free_universe(m_t);
  free_universe(m_u);
  polymorphic_complextaylor::kill_tpsa();
  free_layout(kespl);
  s_status::nul_coef(s_status::S_E);
  s_status::nul_coef(s_status::S_B_from_V);
  s_status::firsttime_coef = true;
}

void charconv(std::string& text, std::span<const int> codes) {
  constexpr std::size_t width = 48;
  text.assign(width, ' ');
  if (codes.empty()) {
    text.clear();
    return;
  }
  const std::size_t n = std::min({static_cast<std::size_t>(std::max(codes[0], 0)), width, codes.size() - 1});
  for (std::size_t k = 1; k <= n; ++k) {
    const int c = codes[k];
    if (c >= 33 && c <= 126 && c != 92) text[k - 1] = static_cast<char>(c);
  }
  const std::size_t last = text.find_last_not_of(' ');
  text.resize(last == std::string::npos ? 0 : last + 1);
}

void call_gino(std::string_view command) {
  say({" "});
  say({std::string(command)});
  say({" Graphics are not available in this build of the library."});
  say({" A version with graphics exists for another operating system;"});
  say({" it can be had from the authors of the library."});
  say({" Questions about it go to the library's contact:"});
  say({" the maintainers of the vok library."});
  say({" "});
}

void open_gino_graphics() {}

void close_gino_graphics() {}

}  // namespace vok::madx_vok_module
