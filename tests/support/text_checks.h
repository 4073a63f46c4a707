// Small checks on texts that tests compare: console output, logs, files.

#ifndef TAVRINO_TESTS_SUPPORT_TEXT_CHECKS_H_
#define TAVRINO_TESTS_SUPPORT_TEXT_CHECKS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrino::testing {

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

inline bool endsWith(std::string_view text, std::string_view tail) {
  return text.ends_with(tail);
}

// How often part occurs in text (overlapping occurrences counted).
inline std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_TEXT_CHECKS_H_
