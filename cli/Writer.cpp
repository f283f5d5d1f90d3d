#include "Writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "FileIo.h"
#include "Options.h"
#include "Source.h"

namespace addrconv::cli {
namespace {

std::string_view EncodingLabel(Encoding encoding) {
  return encoding == Encoding::kBig5 ? "Big5" : "UTF-8";
}

bool SameFile(int a, int b) {
  struct stat sa;
  struct stat sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

Writer::Writer(OutputFile output, int err, Encoding encoding, std::vector<std::string> input_names)
    : output_(std::move(output)),
      err_(err),
      encoding_(encoding),
      written_through_(!output_.replaces_file()),
      interleave_(output_.fd() >= 0 && SameFile(output_.fd(), err)) {
  for (std::string& name : input_names) {
    InputState input;
    input.name = std::move(name);
    inputs_.push_back(std::move(input));
  }
}

std::string Writer::MalformedWarning(const InputState& input, Encoding encoding) {
  const Malformed& bad = *input.first_malformed;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", bad.byte);
  std::string message = input.name + ":" + std::to_string(bad.line) + ": invalid " +
                        std::string(EncodingLabel(encoding)) + " (byte " + byte + " at column " +
                        std::to_string(bad.column) + "); such bytes are copied unconverted";
  if (input.other_encoding_ok) {
    message += encoding == Encoding::kUtf8 ? "; the input is valid Big5, try --encoding=big5"
                                           : "; the input is valid UTF-8, try --encoding=utf-8";
  }
  return message;
}

bool Writer::Write(Stream stream, std::string_view bytes) {
  if (stream == Stream::kOut) {
    if (output_.Write(bytes)) return true;
    if (output_.error() == EPIPE) {
      pipe_closed_ = true;  // the reader has all it wanted: end quietly
    } else {
      Say(output_.ErrorMessage());
      output_failed_ = true;
    }
    return false;
  }
  return ToErr(bytes);
}

bool Writer::Finish(const Block& block) {
  InputState& input = inputs_[block.input];
  const std::string where = input.name + ":" + std::to_string(input.lines + 1) + ": ";
  switch (block.kind) {
    case BlockKind::kRecords:
    case BlockKind::kPiece:
      if (block.read_error != 0) {
        // The blocks after it are cut short the same way: said once.
        input_failed_ = true;
        return !input.said.insert("read error").second ||
               Say(input.name + ": " + ReadErrorText(block.read_error));
      }
      if (!block.failure.empty()) {
        failed_ = true;
        Say(where + block.failure);
        return false;
      }
      if (block.malformed && !input.first_malformed) {
        Malformed bad = *block.malformed;
        if (bad.line == 0) bad.column += input.tail;
        bad.line += input.lines + 1;
        input.first_malformed = bad;
      }
      input.other_encoding_ok = input.other_encoding_ok && block.other_encoding_ok;
      for (const Note& note : block.notes) {
        if (!note.once.empty() && !input.said.insert(note.once).second) continue;
        if (note.fails) input_failed_ = true;
        if (!Say(input.name + ":" + std::to_string(input.lines + note.line) + ": " + note.text)) {
          return false;
        }
      }
      input.lines += block.newlines;
      input.tail = block.newlines > 0 ? block.tail : input.tail + block.tail;
      return true;
    case BlockKind::kEnd:
      return !input.first_malformed || Say(MalformedWarning(input, encoding_));
    case BlockKind::kMessage:
      input_failed_ = true;
      return Say(block.message);
    case BlockKind::kFailure:
      failed_ = true;
      failed_status_ = block.status;
      Say(block.about_line ? where + block.message : input.name + ": " + block.message);
      return false;
  }
  return true;
}

bool Writer::ToErr(std::string_view bytes) {
  const int error = WriteAll(err_, bytes);
  if (error == 0) return true;
  if (error == EPIPE && interleave_ && written_through_) {
    pipe_closed_ = true;  // the same pipe carries the output
  } else {
    err_failed_ = true;  // nowhere left to say so: the exit status will
  }
  return false;
}

bool Writer::Say(std::string_view message) {
  std::string line;
  line.reserve(kProgram.size() + message.size() + 3);
  line.append(kProgram).append(": ").append(message).push_back('\n');
  return ToErr(line);
}

int Writer::Close() {
  if (failed_ || output_failed_ || err_failed_) {
    output_.Abandon();
    return failed_status_;
  }
  if (input_failed_ && output_.replaces_file()) {
    output_.Abandon();
    Say(output_.name() + ": left untouched, since an input failed");
    return 1;
  }
  if (!output_.Commit() && output_.error() != EPIPE) {
    Say(output_.ErrorMessage());
    return 1;
  }
  return input_failed_ || err_failed_ ? 1 : 0;
}

}  // namespace addrconv::cli
