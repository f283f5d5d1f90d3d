#include "Framer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "FileIo.h"
#include "Options.h"
#include "RecordEndScan.h"

namespace addrconv::cli {
namespace {

// A record's length without its terminator ("\n" or "\r\n").
std::size_t RecordLength(std::string_view record) {
  if (record.ends_with('\n')) record.remove_suffix(1);
  if (record.ends_with('\r')) record.remove_suffix(1);
  return record.size();
}

// The least length of a record whose first bytes are `bytes`, all of it
// when `final`: a CR at their end may belong to the terminator.
std::size_t OpenLength(std::string_view bytes, bool final) {
  return !final && bytes.ends_with('\r') ? bytes.size() - 1 : bytes.size();
}

// A block of a regular file's bytes, which the worker that converts it
// reads itself.
std::unique_ptr<Block> RangeBlock(const std::shared_ptr<const SharedFile>& file, off_t start,
                                  std::size_t from, std::size_t to, std::size_t index, int error) {
  auto block = std::make_unique<Block>();
  block->kind = BlockKind::kRecords;
  block->input = index;
  block->read_error = error;
  if (to > from) block->in.range = FileRange{file, start + static_cast<off_t>(from), to - from};
  return block;
}

// The file ends where it ended when it was opened, unless it grew while
// its blocks were read: asked by a worker once all of them were taken, as
// a reader going through the file in turn would find it at its end.
std::unique_ptr<Block> EndCheckBlock(const std::shared_ptr<const SharedFile>& file, off_t start,
                                     std::size_t size, std::size_t index) {
  auto block = RangeBlock(file, start, size, size, index, 0);
  block->in.range = FileRange{file, start + static_cast<off_t>(size), 0, true};
  return block;
}

}  // namespace

std::size_t Framer::FeedRanges(const std::shared_ptr<const SharedFile>& file, off_t start,
                               std::size_t size, std::size_t index, Pipeline& pipeline,
                               std::atomic<std::uint64_t>* planned) const {
  // Most lines end well within this of a block's end; a longer one goes on
  // through Feed().
  const std::size_t look = std::min<std::size_t>(block_size_, 64u << 10);
  std::string near_end(look, '\0');
  // The last line end before `end`, looked for in the last few kilobytes
  // first: this thread reads them for every block while the workers wait,
  // and all of `look` for each block of 400 KB would be a sixth of the file.
  const auto last_line_end = [&](std::size_t end, int& error) -> std::optional<std::size_t> {
    for (std::size_t back = std::min<std::size_t>(look, 4u << 10);;
         back = std::min(2 * back, look)) {
      const ssize_t got =
          ReadAt(file->fd(), start + static_cast<off_t>(end - back), back, near_end.data());
      if (got < 0 || static_cast<std::size_t>(got) < back) {
        error = got < 0 ? static_cast<int>(-got) : kInputShrank;
        return std::nullopt;
      }
      if (const void* lf = memrchr(near_end.data(), '\n', back)) {
        return end - back +
               static_cast<std::size_t>(static_cast<const char*>(lf) - near_end.data()) + 1;
      }
      if (back == look) return std::nullopt;
    }
  };
  const auto submit = [&](std::size_t from, std::size_t to, int error) {
    if (planned != nullptr) planned->fetch_add(to - from, std::memory_order_relaxed);
    return pipeline.Submit(RangeBlock(file, start, from, to, index, error));
  };
  std::size_t pos = 0;
  while (size - pos > block_size_) {
    int error = 0;
    const std::optional<std::size_t> cut = last_line_end(pos + block_size_, error);
    if (error != 0) {
      submit(pos, pos, error);
      return size;
    }
    if (!cut) return pos;
    if (!submit(pos, *cut, 0)) return size;
    pos = *cut;
  }
  if (pos < size && !submit(pos, size, 0)) return size;
  pipeline.Submit(EndCheckBlock(file, start, size, index));
  return size;
}

bool Framer::FeedTableRanges(const std::shared_ptr<const SharedFile>& file, off_t start,
                             std::size_t size, RecordFormat& format, std::size_t index,
                             Pipeline& pipeline, std::atomic<std::uint64_t>* planned) const {
  if (size > max_line_ || format.CutsRecords() || !format.EndsFromLineStart(false)) return false;
  // The header, from as many first bytes as the format needs; one longer
  // than that is left to Feed, as is an input the format refuses.
  std::string first;
  std::optional<std::size_t> header;
  for (std::size_t wanted = 128u << 10;; wanted *= 2) {
    first.resize(std::min(wanted, size));
    const ssize_t got = ReadAt(file->fd(), start, first.size(), first.data());
    if (got != static_cast<ssize_t>(first.size())) return false;
    std::string error;
    header = format.Begin(index, first, first.size() == size, error);
    if (!error.empty()) return false;
    if (header || first.size() == size || wanted >= kMaxBlock) break;
  }
  if (!header) return false;
  const auto submit = [&](std::size_t from, std::size_t to, int error, bool is_header = false) {
    if (planned != nullptr) planned->fetch_add(to - from, std::memory_order_relaxed);
    auto block = RangeBlock(file, start, from, to, index, error);
    block->header = is_header;
    return pipeline.Submit(std::move(block));
  };
  if (*header > 0 && !submit(0, *header, 0, true)) return true;
  // The rest in blocks that end at the last record end of each chunk that
  // the scan finds: a record longer than a chunk goes whole, as Feed would
  // send it; none is longer than max_line, since the input is not.
  // A few threads find the ends faster than all the workers convert; each
  // more would only take a core and a stack from them.
  RecordEndScan scan(file, start, *header, size, block_size_, format,
                     std::max<std::size_t>(1, pipeline.workers() / 4));
  std::size_t block_start = *header;
  bool inside = false;
  while (const std::optional<RecordEndScan::ChunkEnds> ends = scan.Next()) {
    if (ends->error != 0) {
      submit(block_start, block_start, ends->error);
      return true;
    }
    const std::size_t last_end = ends->last_end[inside];
    inside = ends->inside_after[inside];
    if (last_end != std::string_view::npos) {
      if (!submit(block_start, last_end, 0)) return true;
      block_start = last_end;
    }
  }
  if (block_start < size && !submit(block_start, size, 0)) return true;
  pipeline.Submit(EndCheckBlock(file, start, size, index));
  return true;
}

std::size_t Framer::MaxWindow() const {
  return std::min(std::max(max_line_, kMaxBlock), SIZE_MAX / 2) + 2 * block_size_ + 2;
}

int Framer::Feed(Source& source, RecordFormat& format, std::size_t index,
                 Pipeline& pipeline) const {
  const std::size_t block = block_size_;
  const std::size_t max_line = max_line_;
  const bool whole = !format.CutsRecords();
  std::size_t fed = 0;         // window bytes the format has seen
  std::size_t last_cut = 0;    // just past the last record end in them: the open record's start
  std::size_t piece_from = 0;  // window bytes known to hold no place to cut
  std::size_t uncut_from = 0;  // where the stretch with nowhere to cut begins
  bool holding = false;        // a record that must go whole is being gathered
  const auto take = [&](std::size_t n, BlockKind kind, bool header = false) {
    auto next = std::make_unique<Block>();
    next->kind = kind;
    next->input = index;
    next->header = header;
    next->in = source.Take(n);
    piece_from = kind == BlockKind::kPiece ? fed - n : 0;
    uncut_from = kind == BlockKind::kPiece && uncut_from > n ? uncut_from - n : 0;
    fed -= n;
    last_cut = last_cut > n ? last_cut - n : 0;
    holding = false;
    return pipeline.Submit(std::move(next));
  };
  const auto fail = [&](std::string message, int status = 1, bool about_line = true) {
    auto failure = std::make_unique<Block>();
    failure->kind = BlockKind::kFailure;
    failure->input = index;
    failure->message = std::move(message);
    failure->status = status;
    failure->about_line = about_line;
    pipeline.Submit(std::move(failure));
    return 0;
  };
  // The records before a long one still go out, so that the message
  // names the long record's own line.
  const auto too_long = [&](std::size_t record_begin) {
    if (record_begin > 0 && !take(record_begin, BlockKind::kRecords)) return 0;
    return fail("line longer than " + SizeLabel(max_line) +
                ", which this conversion must hold whole; --max-line raises the limit");
  };
  // A stretch with nowhere to cut may be held up to this long.
  const std::size_t max_stretch = std::max(max_line, kMaxBlock);
  // Whether window bytes [from, to), which begin at a place to cut or a
  // record's start and end at another or at its end, hold a stretch longer
  // than that between the places in them: found the same however many of
  // the bytes came at once, by going from each place to the last one no
  // more than max_stretch after it.
  const auto holds_long_stretch = [&](std::string_view window, std::size_t from, std::size_t to) {
    while (to - from > max_stretch) {
      std::size_t place = 0;
      format.PieceCut(window.substr(0, from + max_stretch), from, place);
      if (place <= from) return true;
      from = place;
    }
    return false;
  };
  // The first of the records in window bytes [0, end), which ends at a
  // record end, that holds such a stretch, the first with its stretch
  // beginning at `stretch_from`; npos when none does.
  const auto record_with_long_stretch = [&](std::string_view window, std::size_t end,
                                            std::size_t stretch_from) {
    std::size_t begin = 0;
    while (end - stretch_from > max_stretch) {
      // The records that end within reach are short enough.
      const std::size_t reach = stretch_from + max_stretch + 1;
      if (const void* lf = memrchr(window.data() + begin, '\n', reach - begin)) {
        begin = stretch_from =
            static_cast<std::size_t>(static_cast<const char*>(lf) - window.data()) + 1;
        continue;
      }
      const auto* lf =
          static_cast<const char*>(std::memchr(window.data() + reach, '\n', end - reach));
      const std::size_t next = static_cast<std::size_t>(lf - window.data()) + 1;
      const std::size_t content_end = begin + RecordLength(window.substr(begin, next - begin));
      if (holds_long_stretch(window, stretch_from, content_end)) return begin;
      begin = stretch_from = next;
    }
    return std::string_view::npos;
  };
  // The format may first want a header record, whole. It is asked again
  // once the bytes waiting have doubled, which keeps a long header linear.
  std::size_t asked = 0;
  for (;;) {
    if (!source.at_end() && source.window().size() < 2 * asked &&
        source.window().size() <= max_line && source.MoreWaiting()) {
      if (const int error = source.Fill(); error != 0) return error;
      continue;
    }
    asked = source.window().size();
    std::string error;
    const std::optional<std::size_t> header =
        format.Begin(index, source.window(), source.at_end(), error);
    if (!error.empty()) return fail(std::move(error), 2, false);
    const std::string_view window = source.window();
    const std::size_t header_length =
        header ? RecordLength(window.substr(0, *header)) : OpenLength(window, source.at_end());
    if (header_length > max_line) {
      return fail("header longer than " + SizeLabel(max_line) + "; --max-line raises the limit");
    }
    if (header) {
      if (*header > 0) {
        format.Feed(window.substr(0, *header));
        fed = *header;
        if (!take(*header, BlockKind::kRecords, true)) return 0;
      }
      break;
    }
    if (const int error = source.Fill(); error != 0) return error;
  }
  for (;;) {
    const std::string_view window = source.window();
    const bool at_end = source.at_end();
    // Gather a block from a fast producer; a slow one (a terminal, a
    // program waiting for each answer) gets each line back at once.
    if (!at_end && !holding && window.size() < block && source.MoreWaiting()) {
      if (const int error = source.Fill(); error != 0) return error;
      continue;
    }
    const std::size_t limit =
        at_end ? std::min(window.size(), holding ? fed + block : std::max(fed, block))
               : window.size();
    if (fed < limit) {
      if (whole && limit - last_cut > max_line) {
        // Some record here may be too long: record by record.
        while (fed < limit) {
          const void* lf = std::memchr(window.data() + fed, '\n', limit - fed);
          const std::size_t next =
              lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - window.data()) + 1
                 : limit;
          const std::size_t end = format.Feed(window.substr(fed, next - fed));
          fed = next;
          if (end == std::string_view::npos) continue;  // a line break inside quotes
          if (RecordLength(window.substr(last_cut, fed - last_cut)) > max_line) {
            return too_long(last_cut);
          }
          last_cut = fed;
        }
        const bool final = at_end && fed == window.size();
        if (OpenLength(window.substr(last_cut, fed - last_cut), final) > max_line) {
          return too_long(last_cut);
        }
      } else {
        const std::size_t end = format.Feed(window.substr(fed, limit - fed));
        if (end != std::string_view::npos) last_cut = fed + end;
        fed = limit;
      }
    }
    if (last_cut > 0) {
      if (!whole) {
        const std::size_t long_record = record_with_long_stretch(window, last_cut, uncut_from);
        if (long_record != std::string_view::npos) return too_long(long_record);
      }
      if (!take(last_cut, BlockKind::kRecords)) return 0;
      continue;
    }
    const bool rest_known = at_end && fed == window.size();
    if (rest_known && window.size() <= block) {
      if (!window.empty()) take(window.size(), BlockKind::kRecords);
      return 0;
    }
    if (!rest_known && window.size() < block) {
      if (const int error = source.Fill(); error != 0) return error;
      continue;
    }
    // One record longer than a block.
    if (!whole) {
      std::size_t last_place = 0;
      const std::size_t cut = format.PieceCut(window.substr(0, fed), piece_from, last_place);
      if (last_place > 0) {
        if (holds_long_stretch(window, uncut_from, last_place)) return too_long(0);
        uncut_from = last_place;
      }
      if (cut > 0) {
        if (!take(cut, BlockKind::kPiece)) return 0;
        continue;
      }
      piece_from = fed;
      // A stretch with nowhere to cut is held whole too; a block may
      // always be held, so that the outcome is the same for every block
      // size.
      if (fed - uncut_from > max_stretch) return too_long(0);
    }
    if (rest_known) {
      take(window.size(), BlockKind::kRecords);
      return 0;
    }
    holding = true;
    if (!at_end) {
      if (const int error = source.Fill(); error != 0) return error;
    }
  }
}

}  // namespace addrconv::cli
