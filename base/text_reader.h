// Line reading of plain text files (configuration, templates, area lists).
//
// Lines may end with LF, CR LF or CR; a DOS end-of-file byte 0x1A ends the
// text.  The file is read in large blocks.  Lines longer than 255 characters
// keep their first 255.

#ifndef TAVRINO_BASE_TEXT_READER_H_
#define TAVRINO_BASE_TEXT_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "base/short_text.h"

namespace tavrino {

class TextReader {
 public:
  enum class Status { kLine, kEnd, kError };

  // bufferSize is the size of the blocks read from the file.
  explicit TextReader(std::size_t bufferSize = 64 * 1024);

  // Opens an existing file for reading.
  [[nodiscard]] IoResult open(Host& host, const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  // The next line without its line end.  kError leaves the code in error().
  [[nodiscard]] Status readLine(ShortText& line);
  IoResult error() const { return error_; }
  // True when the line last read was longer than 255 characters and lost
  // its end.
  bool lineWasCut() const { return cut_; }
  // True once the text has no more lines.
  bool atEnd();
  [[nodiscard]] IoResult close();

 private:
  bool fill();
  // Next byte, or -1 at the end of the text (or after an error).
  int peekByte();

  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  bool eof_ = false;
  IoResult error_ = kIoOk;
  bool cut_ = false;
};

// The lines of a whole text held in one buffer: each line's bytes followed
// by a line feed, which no line can hold, so the buffer is its own table of
// line ends.  A large file of short lines costs about its own size, not a
// heap text per line.
class TextLines {
 public:
  void add(std::string_view line) {
    bytes_.append(line);
    bytes_.push_back('\n');
  }
  bool empty() const { return bytes_.empty(); }
  std::size_t byteCount() const { return bytes_.size(); }

  // Calls visit(std::string_view line) for every line in order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    const std::string_view all = bytes_;
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find('\n', start);
      visit(all.substr(start, end - start));
      start = end + 1;
    }
  }

 private:
  std::string bytes_;
};

// Reads every line of an open reader into lines; keep (when given) decides
// which lines are kept.  kEnd when all were read, kError (reader.error())
// otherwise.
[[nodiscard]] TextReader::Status readAllLines(TextReader& reader, TextLines& lines,
                                              bool (*keep)(std::string_view) = nullptr);

}  // namespace tavrino

#endif  // TAVRINO_BASE_TEXT_READER_H_
