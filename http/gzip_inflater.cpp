#include "http/gzip_inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

namespace kr {

struct GzipInflater::Stream {
  z_stream z{};
  bool initialised = false;
  bool failed = false;
  bool at_member_end = false;  // between members: the next byte starts a new header
  bool over_limit = false;
  size_t output_limit = std::string::npos;
  // Inflated into here, off the stack: the run may have only a few dozen KiB of it.
  std::vector<unsigned char> buffer = std::vector<unsigned char>(16384);

  Stream() {
    // 16 + MAX_WBITS: a gzip wrapper only, no zlib or raw deflate.
    const int rc = inflateInit2(&z, 16 + MAX_WBITS);
    // Memory that ran out is no corrupt stream.
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    initialised = rc == Z_OK;
    failed = !initialised;
  }
  ~Stream() {
    if (initialised) inflateEnd(&z);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

GzipInflater::GzipInflater(size_t output_limit) : stream_(std::make_unique<Stream>()) {
  stream_->output_limit = output_limit;
}
GzipInflater::~GzipInflater() = default;

bool GzipInflater::feed(std::string_view input, std::string& out) {
  Stream& s = *stream_;
  if (s.failed) return false;
  if (input.empty()) return true;
  z_stream& z = s.z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  std::vector<unsigned char>& buffer = s.buffer;
  for (;;) {
    if (s.at_member_end) {
      if (z.avail_in == 0) break;
      inflateReset(&z);
      s.at_member_end = false;
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    const size_t produced = buffer.size() - z.avail_out;
    // A small stream can inflate a thousandfold: stop before holding it all.
    if (produced > s.output_limit - std::min(out.size(), s.output_limit)) {
      s.failed = s.over_limit = true;
      return false;
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    if (rc == Z_STREAM_END) {
      s.at_member_end = true;
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      break;  // all input taken, all output given: wait for more
    } else if (rc != Z_OK) {
      s.failed = true;
      return false;
    }
  }
  return true;
}

bool GzipInflater::complete() const { return !stream_->failed && stream_->at_member_end; }

bool GzipInflater::failed() const { return stream_->failed; }

bool GzipInflater::over_limit() const { return stream_->over_limit; }

}  // namespace kr
