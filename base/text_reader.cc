#include "base/text_reader.h"

#include <algorithm>

namespace tavrino {

namespace {
constexpr char kDosEndOfFile = 0x1A;
}  // namespace

TextReader::TextReader(std::size_t bufferSize) : buffer_(std::max<std::size_t>(bufferSize, 1)) {}

IoResult TextReader::open(Host& host, const std::string& path) {
  if (file_ != nullptr) static_cast<void>(close());  // a reopen drops the old file
  pos_ = count_ = 0;
  eof_ = false;
  error_ = kIoOk;
  return host.openFile(path, OpenMode::kReadOnly, file_);
}

bool TextReader::fill() {
  if (eof_ || file_ == nullptr) return false;
  std::size_t got = 0;
  const IoResult result = file_->read(buffer_.data(), buffer_.size(), got);
  pos_ = 0;
  count_ = got;
  if (result != kIoOk) {
    error_ = result;
    eof_ = true;
    count_ = 0;
  } else if (got == 0) {
    eof_ = true;
  }
  return count_ > 0;
}

int TextReader::peekByte() {
  if (pos_ == count_ && !fill()) return -1;
  const char c = buffer_[pos_];
  if (c == kDosEndOfFile) {
    // Nothing after the end-of-file byte is text; stop reading the file.
    eof_ = true;
    pos_ = count_ = 0;
    return -1;
  }
  return static_cast<unsigned char>(c);
}

TextReader::Status TextReader::readLine(ShortText& line) {
  if (file_ == nullptr && error_ == kIoOk) error_ = kIoBadHandle;
  cut_ = false;
  if (peekByte() < 0) return error_ != kIoOk ? Status::kError : Status::kEnd;
  std::string text;
  for (;;) {
    const int c = peekByte();
    if (c < 0) {
      // The last line of the text needs no line end, but a read error in
      // the middle of a line is not a line.
      if (error_ != kIoOk) return Status::kError;
      break;
    }
    ++pos_;
    if (c == '\n') break;
    if (c == '\r') {
      if (peekByte() == '\n') ++pos_;
      break;
    }
    // The rest of an overlong line is read and dropped.
    if (text.size() < kShortTextMax) {
      text.push_back(static_cast<char>(c));
    } else {
      cut_ = true;
    }
  }
  line = ShortText(text);
  return Status::kLine;
}

bool TextReader::atEnd() { return peekByte() < 0; }

IoResult TextReader::close() {
  if (file_ == nullptr) return kIoOk;
  const IoResult result = file_->close();
  file_.reset();
  pos_ = count_ = 0;
  eof_ = true;
  return result;
}

TextReader::Status readAllLines(TextReader& reader, TextLines& lines,
                                bool (*keep)(std::string_view)) {
  for (;;) {
    ShortText line;
    const TextReader::Status status = reader.readLine(line);
    if (status != TextReader::Status::kLine) return status;
    if (keep == nullptr || keep(line.view())) lines.add(line.view());
  }
}

}  // namespace tavrino
