#pragma once
// The message system: every report of the libraries goes through out_io with
// a level, the calling routine's name and text lines whose placeholders
// ("\i0\", "\es10.2\", "\3f8.2\") are filled from number arrays.

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim_utils {

// Message levels.
constexpr int s_blank = -1;    // no header, no indent
constexpr int s_info = 0;      // "[INFO] "
constexpr int s_dinfo = 1;     // "[INFO " stamp "] "
constexpr int s_success = 2;   // "[SUCCESS] "
constexpr int s_warn = 3;      // "[WARNING] "
constexpr int s_dwarn = 5;     // "[WARNING | " stamp "] "
constexpr int s_error = 7;     // "[ERROR | " stamp "] "
constexpr int s_fatal = 8;     // "[FATAL | " stamp "] "
constexpr int s_abort = 9;     // "[ABORT | " stamp "] "
constexpr int s_important = 10;
constexpr int min_out_io_level = -1;
constexpr int max_out_io_level = 10;

// A per-level array indexed by the level itself, -1..10.
template <class T>
struct out_io_level_array {
  std::array<T, 12> v{};
  T& operator[](int level) { return v[static_cast<std::size_t>(level + 1)]; }
  const T& operator[](int level) const { return v[static_cast<std::size_t>(level + 1)]; }
};

constexpr std::size_t out_io_capture_width = 300;

struct output_mod_com_struct {
  out_io_level_array<bool> print_flag{{true, true, true, true, true, true, true, true, true, true, true, true}};
  out_io_level_array<int> output_unit{{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
  out_io_level_array<int> indent_width{{0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}};
  bool to_terminal = true;
  bool null_terminate = true;
  int n_captured = 0;
  // Captured lines 1..n (slot 0 unused); each at most 300 characters. Empty
  // until the first capture (the "not allocated" state).
  std::vector<std::string> capture_lines;
  std::string capture_mode = "OFF";
};

inline output_mod_com_struct out_io_com;

// Number arrays of a message. An absent array is different from an empty
// one: with no array at all the lines are written unchanged.
struct out_io_nums {
  std::optional<std::vector<double>> r_array = std::nullopt;
  std::optional<std::vector<int>> i_array = std::nullopt;
  std::optional<std::vector<bool>> l_array = std::nullopt;
};

// One text line of a message. A type of its own so that a braced list of
// lines, out_io(level, name, {"a", "b"}), chooses the several-line form.
struct out_io_text {
  std::string_view s;
  out_io_text(const char* c) : s(c) {}
  out_io_text(const std::string& x) : s(x) {}
  out_io_text(std::string_view x) : s(x) {}
};

// out_io_line6 with one line, and with up to six lines.
void out_io(int level, std::string_view routine_name, out_io_text line,
            const out_io_nums& nums = {}, bool with_header = true);
void out_io(int level, std::string_view routine_name, std::initializer_list<std::string_view> lines,
            const out_io_nums& nums = {}, bool with_header = true);
// out_io_lines.
void out_io(int level, std::string_view routine_name, std::span<const std::string> lines,
            const out_io_nums& nums = {}, bool with_header = true);
// Single-number forms: fill the first placeholder only.
void out_io(int level, std::string_view routine_name, out_io_text line, int i_num,
            bool with_header = true);
void out_io(int level, std::string_view routine_name, out_io_text line, double r_num,
            bool with_header = true);
void out_io(int level, std::string_view routine_name, out_io_text line, bool l_num,
            bool with_header = true);

// The five forms under their own names.
inline void out_io_line6(int level, std::string_view routine_name, std::initializer_list<std::string_view> lines,
                         const out_io_nums& nums = {}, bool with_header = true) {
  out_io(level, routine_name, lines, nums, with_header);
}
inline void out_io_lines(int level, std::string_view routine_name, std::span<const std::string> lines,
                         const out_io_nums& nums = {}, bool with_header = true) {
  out_io(level, routine_name, lines, nums, with_header);
}
inline void out_io_int(int level, std::string_view routine_name, out_io_text line, int i_num,
                       bool with_header = true) {
  out_io(level, routine_name, line, i_num, with_header);
}
inline void out_io_real(int level, std::string_view routine_name, out_io_text line, double r_num,
                        bool with_header = true) {
  out_io(level, routine_name, line, r_num, with_header);
}
inline void out_io_logical(int level, std::string_view routine_name, out_io_text line, bool l_num,
                           bool with_header = true) {
  out_io(level, routine_name, line, l_num, with_header);
}

// Building blocks.
void header_io(int level, std::string_view routine_name, bool with_header);
struct found_format {
  bool found = false;
  std::string format;   // text between the backslashes, upper case
  int repeat = 1;
  char letter = ' ';
  std::size_t ix_before = 0;  // 0-based index of the opening backslash
  std::size_t ix_after = 0;   // 0-based index just after the closing backslash
};
found_format find_format(std::string_view line);
void out_io_line_out(std::string_view line, int level, bool indent = true);

// Settings and capture.
void output_direct(std::optional<int> file_unit = std::nullopt, std::optional<bool> do_print = std::nullopt,
                   std::optional<int> min_level = std::nullopt, std::optional<int> max_level = std::nullopt);
void out_io_print_and_capture_setup(std::optional<bool> to_terminal = std::nullopt,
                                    std::optional<std::string_view> capture_mode = std::nullopt,
                                    std::optional<bool> null_terminate = std::nullopt);
void out_io_buffer_reset();
int out_io_buffer_num_lines();
// Captured line i (1-based), or "Garbage!" outside 1..n_captured.
std::string out_io_buffer_get_line(int i);

// The lines of the last message at level s_error or above, header first, as
// out_io wrote them (printed or not): what a program records of why it stopped.
std::span<const std::string> last_error_message();

// Hooks reached in "UNBUFFERED" mode. They are bound at link time, not
// installed at run time: the library's definitions are weak and do nothing,
// and a program that defines its own (ringsweep's run log) replaces them in
// every call, the first message of the process included, with no pointer a
// caller could leave unset or reset. A test executable that links no
// definition of its own gets the empty ones.
void out_io_called(int level, std::string_view routine_name);
void out_io_line(std::string_view line);
void out_io_end();

}  // namespace sim_utils
