#include <array>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "tools/tavmsg/tavmsg.h"

namespace {

// A stream buffer that hands what is written to the host's console (or its
// error console) in large pieces: tavmsg writes nothing past the host seam.
class HostConsoleBuffer final : public std::streambuf {
 public:
  HostConsoleBuffer(tavrino::Host& host, bool errors) : host_(host), errors_(errors) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~HostConsoleBuffer() override { (void)sync(); }

 protected:
  int_type overflow(int_type ch) override {
    (void)sync();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
  }

  int sync() override {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    if (!pending.empty()) {
      if (errors_) {
        host_.writeErrorConsole(pending);
      } else {
        host_.writeConsole(pending);
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
  }

 private:
  tavrino::Host& host_;
  bool errors_;
  std::array<char, 65536> buffer_{};
};

}  // namespace

int main(int argc, char** argv) {
  tavrino::Host& host = tavrino::systemHost();
  const std::vector<std::string> args(argv + 1, argv + argc);
  HostConsoleBuffer outBuffer(host, false);
  HostConsoleBuffer errBuffer(host, true);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  // Diagnostics show at once, after the lines already written.
  err.tie(&out);
  err.setf(std::ios::unitbuf);
  tavrino::tavmsg::Terminal terminal{out, err, host.consoleIsUtf8()};
  const int code = tavrino::tavmsg::runTavmsg(host, args, terminal);
  out.flush();
  return code;
}
