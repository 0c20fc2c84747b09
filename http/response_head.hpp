// The head of the final answer, picked out of the header lines libcurl hands
// over: 1xx answers that come first are skipped, and trailers after the body
// do not count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

struct ContentLength {
  std::optional<unsigned long long> value;  // none: the head gives no length
  // Not plain digits, or fields or list members that differ (RFC 9112, 6.3):
  // the message cannot be framed. libcurl reads the leading digits of
  // "60x", "+60" or "60, 452" and would end the body there.
  bool invalid = false;
};

class ResponseHead {
 public:
  // One line as libcurl hands it to the header callback, line end included.
  void add_line(std::string_view line);

  // The final answer's head has ended; its body may follow.
  bool complete() const { return complete_; }
  long status() const { return status_; }
  const std::string& status_line() const { return status_line_; }  // without the line end
  // The first field of that name (any case), unfolded, blanks around the
  // value removed.
  std::optional<std::string> field(std::string_view name) const;
  // Every field of that name, in order, each as field() gives it.
  std::vector<std::string> fields(std::string_view name) const;
  // What its Content-Length fields say together: identical values, repeated
  // or listed, are one length.
  ContentLength content_length() const;

 private:
  bool in_head_ = false;
  bool complete_ = false;
  long status_ = 0;
  std::string status_line_;
  std::vector<std::string> fields_;
};

}  // namespace kr
