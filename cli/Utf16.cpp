/*
 * Converts text between UTF-16 and UTF-8 in either byte order, and wraps a raw source so that its
 * reader sees UTF-8. Each Fill() reads more raw bytes, decodes the complete units among them into
 * the window and only then takes those bytes from the raw source; what stays behind is an
 * incomplete unit or pair. A decoding error is kept as a lasting failure: the text before it can
 * still be taken from the window. The way back, Utf8ToUtf16, keeps no state between calls, so each
 * call needs whole characters.
 */
#include "Utf16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace addrconv::cli {
namespace {

// The casts to unsigned keep a byte such as 0xFF from being sign-extended into the high half. An
// order other than kBig reads as little-endian.
std::uint16_t Unit(Utf16Order order, const char* p) {
  const auto a = static_cast<unsigned char>(p[0]);
  const auto b = static_cast<unsigned char>(p[1]);
  return static_cast<std::uint16_t>(order == Utf16Order::kBig ? a << 8 | b : b << 8 | a);
}

void PutUnit(Utf16Order order, std::uint32_t unit, std::string& out) {
  const char hi = static_cast<char>(unit >> 8);
  const char lo = static_cast<char>(unit & 0xFF);
  if (order == Utf16Order::kBig) {
    out += hi;
    out += lo;
  } else {
    out += lo;
    out += hi;
  }
}

// Expects a code point that is no surrogate, since it checks nothing. U+5730 takes the three-byte
// branch and gives E5 9C B0.
void PutUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHigh(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<Utf16Error> Utf16ToUtf8(Utf16Order order, std::string_view units, std::string& out) {
  // Rounded down to whole units; an odd last byte is reported after the loop, once all before it
  // is decoded.
  const std::size_t n = units.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < n; i += 2) {
    const std::uint32_t u = Unit(order, units.data() + i);
    if (u < 0x80) {
      out += static_cast<char>(u);
      continue;
    }
    if (IsLow(u)) return Utf16Error{i, static_cast<std::uint16_t>(u)};
    if (IsHigh(u)) {
      if (i + 4 > n) return Utf16Error{i, static_cast<std::uint16_t>(u)};
      const std::uint32_t low = Unit(order, units.data() + i + 2);
      if (!IsLow(low)) return Utf16Error{i, static_cast<std::uint16_t>(u)};
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      PutUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
      i += 2;
      continue;
    }
    PutUtf8(u, out);
  }
  if (n != units.size()) return Utf16Error{n, 0};
  return std::nullopt;
}

void Utf8ToUtf16(Utf16Order order, std::string_view utf8, std::string& out) {
  // Two bytes out for each byte in is the most this can need: ASCII doubles, three bytes become
  // one unit, four become a pair.
  out.reserve(out.size() + 2 * utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    // Stands unless a whole sequence proves valid below, so a bad byte is replaced alone and
    // decoding resumes at the very next one.
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      const std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (i + want <= n) {
        // Keeps the lead byte's payload: for three bytes the mask is 0xFF >> 4 = 0x0F, so E5 gives
        // 5.
        std::uint32_t value = b & (0xFFu >> (want + 1));
        bool ok = true;
        for (std::size_t k = 1; k < want; ++k) {
          ok = ok && (p[i + k] & 0xC0) == 0x80;
          value = value << 6 | (p[i + k] & 0x3Fu);
        }
        // A value below this was written in more bytes than it needs, as E0 80 80 is for 0, and is
        // refused.
        const std::uint32_t least = want == 2 ? 0x80 : want == 3 ? 0x800 : 0x10000;
        if (ok && value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
          cp = value;
          len = want;
        }
      }
    }
    if (cp >= 0x10000) {
      PutUnit(order, 0xD800 + ((cp - 0x10000) >> 10), out);
      PutUnit(order, 0xDC00 + ((cp - 0x10000) & 0x3FF), out);
    } else {
      PutUnit(order, cp, out);
    }
    i += len;
  }
}

std::string_view Utf16Label(Utf16Order order) {
  return order == Utf16Order::kBig ? "UTF-16BE" : "UTF-16LE";
}

namespace {

// A window of UTF-8 decoded from the raw source's whole code units; a high
// surrogate at the end of what was read waits for its partner.
class Utf16Source final : public Source {
 public:
  Utf16Source(std::unique_ptr<Source> raw, Utf16Order order, BufferPool& pool)
      : raw_(std::move(raw)), order_(order), pool_(pool), buffer_(pool.Get()) {}

  std::string_view window() const override { return {buffer_.data(), buffer_.size}; }
  // Raw bytes still in the window after the raw source ends have yet to be decoded, so they keep
  // this source open.
  bool at_end() const override {
    return failure_ != 0 || (raw_->at_end() && raw_->window().empty());
  }
  bool MoreWaiting() const override { return at_end() || raw_->MoreWaiting(); }

  int Fill() override {
    if (at_end()) return 0;
    if (!raw_->at_end()) {
      if (const int error = raw_->Fill(); error != 0) return error;
    }
    const std::string_view raw = raw_->window();
    std::size_t n = raw.size() & ~std::size_t{1};
    if (!raw_->at_end() && n >= 2 && IsHigh(Unit(order_, raw.data() + n - 2))) n -= 2;
    if (raw_->at_end()) n = raw.size();  // an odd byte at the end is reported
    // No complete unit or pair has arrived yet; success without new text means the caller has to
    // fill again.
    if (n == 0) return 0;
    decoded_.clear();
    const std::optional<Utf16Error> bad = Utf16ToUtf8(order_, raw.substr(0, n), decoded_);
    Append(decoded_);
    if (bad) {
      char unit[16];
      std::snprintf(unit, sizeof unit, "0x%04X", bad->unit);
      // The offset counts from this piece, so the bytes of earlier pieces are added: 4096 consumed
      // and offset 10 give byte 4106.
      message_ = "invalid " + std::string(Utf16Label(order_)) + " at byte " +
                 std::to_string(consumed_ + bad->offset) + ": " +
                 (bad->unit == 0 ? std::string("an odd byte at the end")
                                 : "unpaired surrogate " + std::string(unit)) +
                 "; the rest of the input is not written";
      // What came before it is converted; the input then ends there and
      // fails, wherever the blocks were cut.
      failure_ = kInputBadUtf16;
      return 0;
    }
    raw_->Take(n).Release(pool_);
    consumed_ += n;
    return 0;
  }

  BlockInput Take(std::size_t n) override {
    return TakeFront(buffer_, n, pool_.Get(buffer_.size - n));
  }

  int failure() const override { return failure_; }
  std::string ErrorText(int error) const override {
    return error == kInputBadUtf16 ? message_ : ReadErrorText(error);
  }

 private:
  void Append(std::string_view bytes) {
    if (buffer_.capacity() - buffer_.size < bytes.size()) {
      // At least doubling keeps the total copying in proportion to the text when many pieces
      // gather before a Take().
      buffer_.Grow(std::max(buffer_.size + bytes.size(), 2 * buffer_.capacity()));
    }
    std::memcpy(buffer_.data() + buffer_.size, bytes.data(), bytes.size());
    buffer_.size += bytes.size();
  }

  std::unique_ptr<Source> raw_;
  Utf16Order order_;
  BufferPool& pool_;
  Buffer buffer_;
  std::string decoded_;
  std::size_t consumed_ = 0;  // raw bytes decoded and taken
  int failure_ = 0;
  std::string message_;
};

}  // namespace

std::unique_ptr<Source> DecodeUtf16(std::unique_ptr<Source> raw, Utf16Order order,
                                    BufferPool& pool) {
  return std::make_unique<Utf16Source>(std::move(raw), order, pool);
}

}  // namespace addrconv::cli
