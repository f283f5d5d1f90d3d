#include "addrconv/conversion.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "kept_front.h"

namespace addrconv {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Finds a pass's source in its text from left to right. Character boundaries
// are read from `origin`, the start of the text that the pass still has to
// search; under coIgnoreCase the search runs in an upper-cased copy read the
// same way. The reading only has to start again when a protected or replaced
// occurrence ends inside a character, which tables of whole characters never
// cause, so a pass reads its text once; even then the copy is only mended
// where the new reading differs, so that a pass stays linear in its text.
class SourceFinder {
 public:
  SourceFinder(Encoding encoding, std::string_view text, bool ignore_case)
      : encoding_(encoding), text_(text), ignore_case_(ignore_case), cursor_(encoding, text) {
    if (ignore_case_) upper_ = UpperCase(encoding_, text_);
  }

  // Leftmost occurrence of `pattern` at or after `from` that begins on a
  // character boundary; kNone if there is none.
  std::size_t Find(std::string_view pattern, std::size_t from) {
    const std::string_view haystack =
        (ignore_case_ ? std::string_view(upper_) : text_).substr(origin_);
    const std::size_t found = cursor_.Find(haystack, pattern, from - origin_);
    return found == kNone ? kNone : found + origin_;
  }

  bool IsBoundary(std::size_t pos) { return cursor_.IsBoundary(pos - origin_); }

  // The search goes on at `pos`, which must not be before any position asked
  // about so far.
  void ContinueAt(std::size_t pos) {
    if (IsBoundary(pos)) return;
    origin_ = pos;
    cursor_ = BoundaryCursor(encoding_, text_.substr(origin_));
    if (ignore_case_ && encoding_ == Encoding::kBig5) RecaseBig5Letter();
  }

 private:
  static bool LeadsAndTrails(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }

  // Upper-casing touches only letters that stand alone, and a UTF-8 letter
  // always does. A Big5 letter is also a trail byte: whether it stands alone
  // follows from where the reading starts only through the run of bytes
  // before it that can both lead and trail, and after the byte that ends
  // that run every reading agrees. So a new origin can change the case of
  // one letter at most: the one that ends the run the origin is in.
  void RecaseBig5Letter() {
    if (run_end_ < origin_) run_end_ = origin_;
    while (run_end_ < text_.size() && LeadsAndTrails(static_cast<unsigned char>(text_[run_end_]))) {
      ++run_end_;
    }
    if (run_end_ == text_.size()) return;
    const char c = text_[run_end_];
    if (c < 'a' || c > 'z') return;
    // From the origin the run pairs up two bytes at a time, so the letter
    // begins a character exactly when it lies an even distance away.
    upper_[run_end_] = (run_end_ - origin_) % 2 == 0 ? static_cast<char>(c - 'a' + 'A') : c;
  }

  Encoding encoding_;
  std::string_view text_;
  bool ignore_case_;
  std::size_t origin_ = 0;
  BoundaryCursor cursor_;
  std::string upper_;  // text_ upper-cased as read from origin_, under coIgnoreCase
  // Big5 under coIgnoreCase: the end of the run of bytes that lead and
  // trail which the last new origin was in.
  std::size_t run_end_ = 0;
};

// Whether a non-conversion string occurs on a boundary of the text read from
// a given place, for each place at once: one walk back from the end of the
// pass's text, built only for a string that first follows an occurrence
// ending inside a character, so that asking at every occurrence stays linear.
class GuardReach {
 public:
  bool OccursFrom(Encoding encoding, std::string_view text, std::size_t guard_index,
                  const std::string& guard, std::size_t from) {
    if (reach_.size() <= guard_index) reach_.resize(guard_index + 1);
    std::vector<bool>& reach = reach_[guard_index];
    if (reach.empty()) {
      // reach[p]: the guard begins at p or at a later character of the
      // reading that starts at p.
      reach.assign(text.size() + 1, false);
      for (std::size_t p = text.size(); p-- > 0;) {
        reach[p] = text.compare(p, guard.size(), guard) == 0 ||
                   reach[std::min(p + CharLength(encoding, text, p), text.size())];
      }
    }
    return reach[from];
  }

 private:
  std::vector<std::vector<bool>> reach_;
};

// How many bytes after the occurrence ending at `after` are kept with it: the
// length of the last non-conversion string, in list order, that follows it
// exactly and occurs in the remaining text (which starts at `remaining`).
std::size_t ProtectedLength(std::string_view text, std::size_t remaining, std::size_t after,
                            StringList non_conversion, Encoding encoding, SourceFinder& finder,
                            GuardReach& reach) {
  std::size_t skip = 0;
  for (std::size_t g = 0; g < non_conversion.size(); ++g) {
    const std::string& guard = non_conversion[g];
    if (guard.empty() || text.substr(after, guard.size()) != guard) continue;
    // Following the occurrence on a boundary is an occurrence in the
    // remaining text; only a source that ends inside a character needs to
    // look further.
    if (finder.IsBoundary(after) || reach.OccursFrom(encoding, text, g, guard, remaining)) {
      skip = guard.size();
    }
  }
  return skip;
}

std::string RunPass(std::string_view text, const std::string& source,
                    const std::string& replacement, StringList non_conversion,
                    TConvertOptions options, Encoding encoding, TraceSink* trace) {
  const bool ignore_case = options.Contains(coIgnoreCase);
  const std::string upper_source = ignore_case ? UpperCase(encoding, source) : std::string();
  const std::string_view pattern = ignore_case ? std::string_view(upper_source) : source;
  SourceFinder finder(encoding, text, ignore_case);
  GuardReach reach;

  std::string out;
  out.reserve(text.size());
  std::size_t remaining = 0;
  while (remaining < text.size()) {
    const std::size_t found = finder.Find(pattern, remaining);
    if (found == kNone) break;
    const std::size_t after = found + source.size();
    const std::size_t skip =
        ProtectedLength(text, remaining, after, non_conversion, encoding, finder, reach);
    if (skip != 0) {
      out.append(text.substr(remaining, after + skip - remaining));
      remaining = after + skip;
    } else {
      out.append(text.substr(remaining, found - remaining));
      out.append(replacement);
      remaining = after;
      if (trace != nullptr) trace->AppendReplacement(source, text.substr(remaining));
      if (!options.Contains(coReplaceAll)) break;
    }
    finder.ContinueAt(remaining);
  }
  out.append(text.substr(remaining));
  return out;
}

}  // namespace

void TraceSink::AppendReplacement(std::string_view source, std::string_view rest) {
  std::string line;
  line.reserve(source.size() + 2 + rest.size());
  line.append(source).append("->").append(rest);
  Append(line);
}

ConvertResult ConvertText(std::string_view input, StringList sources, StringList replacements,
                          StringList non_conversion, TConvertOptions options, Encoding encoding,
                          TraceSink* trace) {
  if (sources.size() != replacements.size()) return {{}, ConvertError::kCountMismatch};
  if (trace != nullptr) {
    trace->Clear();
    trace->Append(input);
    trace->Append("");
  }
  const std::size_t kept = options.Contains(coAfterLastNonConversion)
                               ? internal::KeptFrontLength(input, non_conversion, options, encoding)
                               : 0;
  std::string working(input.substr(kept));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    working =
        RunPass(working, sources[i], replacements[i], non_conversion, options, encoding, trace);
  }
  std::string result(input.substr(0, kept));
  result.append(working);
  return {std::move(result), ConvertError::kNone};
}

}  // namespace addrconv
