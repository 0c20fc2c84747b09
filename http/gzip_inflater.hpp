// Inflates a gzip body as it arrives, piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kr {

class GzipInflater {
 public:
  // Inflating stops, as at a fault, once out would grow past output_limit.
  explicit GzipInflater(size_t output_limit = std::string::npos);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Appends what input inflates to onto out. Once the stream proves corrupt
  // this answers false and ignores all further input: what was inflated
  // before the fault is all the body there is. Concatenated members are one body.
  // Memory that runs out, zlib's included, throws std::bad_alloc.
  bool feed(std::string_view input, std::string& out);

  // Whether everything fed so far ends exactly at the end of a member.
  bool complete() const;
  bool failed() const;
  // The fault was the output limit, not the stream.
  bool over_limit() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace kr
