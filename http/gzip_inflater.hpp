// Inflates a gzip body as it arrives, piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kr {

class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Appends what input inflates to onto out. Once the stream proves corrupt
  // this answers false and ignores all further input: what was inflated
  // before the fault is all the body there is. Concatenated members are one body.
  bool feed(std::string_view input, std::string& out);

  // Whether everything fed so far ends exactly at the end of a member.
  bool complete() const;
  bool failed() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace kr
