/*
 * Runs a detector as a child process and talks to it over pipes. The constructor checks the
 * options, start() launches the child and exchanges a hello whose answer fixes protocol version 1
 * or 2, beginFile and endFile bracket each file, and processBlock or processBlocks send sample
 * blocks. Every message is first encoded into out_ and then passed through run(), which writes it,
 * keeps at most window_blocks blocks unanswered and collects the answers in in_. Any fault goes
 * through fail(), which stops the child and throws ProcessDetectorError, so the next file starts a
 * fresh child and greets it again.
 */
#include "detectors/process_detector.h"

#include <cstring>
#include <deque>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "detectors/detail/child_process.h"
#include "detectors/detail/detector_protocol.h"
#include "replay/console_text.h"

namespace tv {
namespace {

// Used when the child already closed its end: stop() gets this long before it kills, and the text
// it returns is added to the fault message.
constexpr std::chrono::milliseconds kFaultGrace{200};  // a child that closed its end
// Used when the child is still running but misbehaves: stop() kills it without waiting.
constexpr std::chrono::milliseconds kKillNow{0};       // a child that hangs or talks garbage

// The separators splitCommandLine accepts; a carriage return counts as a blank too.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Two lowercase hex digits per byte, e.g. "\x01A" gives "0141". The cast through unsigned char
// keeps a byte such as '\xff' from sign-extending, so it prints as "ff".
std::string hexBytes(const std::string& bytes) {
  std::ostringstream text;
  for (const char byte : bytes) {
    text << std::hex << std::setw(2) << std::setfill('0')
         << static_cast<unsigned>(static_cast<unsigned char>(byte));
  }
  return text.str();
}

// The text after the last '/', e.g. "/usr/bin/det" gives "det", or argv[0] whole without a slash.
// The constructor has already refused an empty argv.
std::string defaultName(const std::vector<std::string>& argv) {
  const std::size_t slash = argv[0].rfind('/');
  return slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
}

// E.g. 10000 ms gives "10 s" and 1500 ms gives "1.5 s".
std::string secondsText(std::chrono::milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000.0 << " s";
  return text.str();
}

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& command) {
  std::vector<std::string> args;
  std::string current;
  // Set by any character, quotes included, so '' still yields one empty argument at the next blank
  // or at the end.
  bool in_argument = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (isBlank(c)) {
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
      continue;
    }
    in_argument = true;
    // The next character is copied as it is, even a blank or a quote; a backslash at the very end
    // has nothing to escape.
    if (c == '\\') {
      if (++i == command.size()) throw std::invalid_argument("command ends with a backslash");
      current.push_back(command[i]);
    } else if (c == '\'') {
      // Everything up to the next single quote is copied verbatim, backslashes included, and i
      // jumps to that quote.
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string::npos) throw std::invalid_argument("unclosed ' in command");
      current.append(command, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      // Inside double quotes a backslash is dropped only before '"' or '\', so "a\"b" gives a"b
      // while "a\nb" keeps its backslash.
      for (++i;; ++i) {
        if (i == command.size()) throw std::invalid_argument("unclosed \" in command");
        if (command[i] == '"') break;
        if (command[i] == '\\' && i + 1 < command.size() &&
            (command[i + 1] == '"' || command[i + 1] == '\\')) {
          ++i;
        }
        current.push_back(command[i]);
      }
    } else {
      current.push_back(c);
    }
  }
  // The last argument has no blank after it to push it.
  if (in_argument) args.push_back(current);
  return args;
}

// One round of messages and their answers. Plain messages are in out_ beforehand and owe one
// answer (when `answer_bytes` or `frame` says so) once written whole; blocks are encoded while the
// window allows and each owes an answer once written whole. Answers have `answer_bytes` each, or
// the sizes `frame` finds in them.
struct ProcessDetector::Exchange {
  std::string context;  // where a fault happened, for messages without blocks
  // The fixed size of each answer. When this is 0 and frame is null, the message is owed no
  // answer.
  std::size_t answer_bytes = 0;
  // Used for answers whose size varies: it reads the size of the answer that starts at `bytes`, or
  // flags garbage.
  detail::AnswerFrame (*frame)(const char* bytes, std::size_t available) = nullptr;
  const float* samples = nullptr;  // blocks to send, if any
  // Zero for a plain message; otherwise run() cuts the samples into blocks of block_frames.
  std::uint64_t sample_count = 0;
};

ProcessDetector::ProcessDetector(ProcessDetectorOptions options) : options_(std::move(options)) {
  if (options_.argv.empty()) throw std::invalid_argument("empty detector command");
  // run() divides by block_frames, and a zero window would never let a block be encoded, so the
  // exchange could only time out.
  if (options_.sample_rate == 0 || options_.block_frames == 0 || options_.window_blocks == 0) {
    throw std::invalid_argument("detector sample rate, block size and window must be positive");
  }
  if (options_.name.empty()) options_.name = defaultName(options_.argv);
}

ProcessDetector::~ProcessDetector() = default;

void ProcessDetector::tellChild(pid_t pid) {
  if (options_.on_child) options_.on_child(pid);
}

// The child is reported as gone (-1) before it is killed. version_ returns to its starting value
// so that the next child's hello sets it again. greeted_version_ and info_ are kept.
void ProcessDetector::stop() {
  if (child_) {
    tellChild(-1);
    child_->stop(kKillNow);
  }
  child_.reset();
  pid_ = -1;
  file_open_ = false;
  version_ = detail::kProtocolVersion;
  detections_.clear();
}

// Stops the child (killing it unless it is ending anyway) and throws the fault.
void ProcessDetector::fail(const std::string& reason, const std::string& context,
                           bool child_ended) {
  std::string message = "detector '" + options_.name + "': " + reason;
  // A child that ended on its own first gets the grace period so that its end can be reported.
  // stop() then clears the rest of the state.
  if (child_ && child_ended) {
    tellChild(-1);
    message += " (" + child_->stop(kFaultGrace) + ")";
  }
  stop();
  throw ProcessDetectorError(message + " " + context);
}

// t is the time of the block's first frame, e.g. block 100 of 480 frames at 48000 Hz gives "at
// block 100 (t=1.000 s)".
std::string ProcessDetector::blockContext(std::uint64_t block) const {
  std::ostringstream text;
  text << "at block " << block << " (t=" << std::fixed << std::setprecision(3)
       << static_cast<double>(block * options_.block_frames) /
              static_cast<double>(options_.sample_rate)
       << " s)";
  if (!file_key_.empty()) text << " of '" << file_key_ << "'";
  return text.str();
}

void ProcessDetector::start() {
  if (child_) return;
  // The lambda copies the name and the sink, because the child object calls it for every line the
  // child writes to stderr.
  auto pass_on = [name = options_.name, sink = options_.stderr_line](const std::string& line) {
    const std::string text = name + ": " + printableText(line);
    if (sink) {
      sink(text);
    } else {
      std::cerr << text + "\n";
    }
  };
  try {
    // A failure to launch is rethrown as ProcessDetectorError, naming the detector.
    child_ = std::make_unique<detail::ChildProcess>(options_.argv, pass_on);
  } catch (const std::runtime_error& e) {
    throw ProcessDetectorError("detector '" + options_.name + "': " + e.what());
  }
  pid_ = child_->pid();
  tellChild(pid_);
  file_open_ = false;
  // Cleared so that a child that does not describe itself leaves no stale description behind.
  info_ = {};

  out_ = detail::encodeHello(options_.sample_rate, options_.block_frames, options_.window_blocks);
  Exchange hello;
  hello.context = "at the hello";
  hello.frame = &detail::helloAnswerFrame;
  run(hello);
  // Empty when the answer is not a hello answer.
  const auto version = detail::decodeHelloAnswer(in_.data());
  if (!version) fail("answered with garbage (" + hexBytes(in_) + ")", hello.context, false);
  if (*version != detail::kProtocolVersion && *version != detail::kProtocolVersion2) {
    fail("speaks protocol version " + std::to_string(*version) + ", this tool speaks 1 and 2",
         hello.context, false);
  }
  version_ = *version;
  // Only a version 2 answer carries a description. A refused rate fails here, before any file is
  // sent.
  if (version_ == detail::kProtocolVersion2) {
    info_ = detail::decodeDescription(in_.data());
    if (const auto refusal = rateRefusal(info_, options_.sample_rate)) {
      fail(*refusal, hello.context, false);
    }
  }
  greeted_version_ = version_;
}

void ProcessDetector::beginFile(const std::string& key, double duration_s) {
  endFile();
  // Restarts a child that a fault stopped. The endFile call above it makes sure the previous file
  // was acknowledged first.
  start();
  file_key_ = key;
  // Block contexts count from the start of this file.
  file_blocks_ = 0;
  out_ = detail::encodeFileStart(key, duration_s);
  // A file start has no answer size and no frame, so it is owed no answer and run() only writes
  // it.
  Exchange file_start;
  file_start.context = "at the start of '" + key + "'";
  run(file_start);
  // Set only after the write succeeded; a fault throws before this line and leaves the file
  // closed.
  file_open_ = true;
}

void ProcessDetector::endFile() {
  if (!file_open_) return;
  out_ = detail::encodeFileEnd();
  Exchange file_end;
  file_end.context = "at the end of '" + file_key_ + "'";
  // A version 2 file end answer starts with the same bytes as a version 1 answer and then carries
  // detections, so its size comes from the frame.
  if (version_ == detail::kProtocolVersion2) {
    file_end.frame = &detail::countedAnswerFrame;
  } else {
    file_end.answer_bytes = detail::kFileEndAnswerBytes;
  }
  run(file_end);
  if (std::memcmp(in_.data(), detail::kFileEndAnswer, detail::kFileEndAnswerBytes) != 0) {
    fail("is out of step: answered the file end with " +
             hexBytes(in_.substr(0, detail::kFileEndAnswerBytes)),
         file_end.context, false);
  }
  if (version_ == detail::kProtocolVersion2) detail::decodeDetections(in_.data(), detections_);
  file_open_ = false;
}

// Detections not taken belong to the state left behind: they go too.
void ProcessDetector::reset() {
  endFile();
  detections_.clear();
}

void ProcessDetector::ensureFileOpen() {
  // Lets blocks be sent without beginFile. The empty key keeps the file name out of block
  // contexts.
  if (!file_open_) beginFile("", 0.0);
}

DetectorResult ProcessDetector::processBlock(const float* samples, std::uint64_t count) {
  // Checked here so that run() cuts exactly one block and writes exactly one confidence.
  if (count == 0 || count > options_.block_frames) {
    throw std::invalid_argument("block of " + std::to_string(count) + " samples, expected 1 to " +
                                std::to_string(options_.block_frames));
  }
  DetectorResult result;
  processBlocks(samples, count, &result.confidence);
  return result;
}

void ProcessDetector::processBlocks(const float* samples, std::uint64_t count, float* confidences) {
  if (count == 0) return;
  ensureFileOpen();
  // Only blocks are sent here, with no plain message in front of them.
  out_.clear();
  Exchange blocks;
  blocks.samples = samples;
  blocks.sample_count = count;
  if (version_ == detail::kProtocolVersion2) {
    blocks.frame = &detail::countedAnswerFrame;
  } else {
    blocks.answer_bytes = detail::kConfidenceBytes;
  }
  run(blocks);
  std::size_t answers = 0;
  // run() fails on any byte beyond the answers it asked for, so in_ holds exactly one answer per
  // block. With version 2, each answer's frame gives the step to the next one.
  for (std::size_t at = 0; at < in_.size(); ++answers) {
    confidences[answers] = detail::decodeConfidence(in_.data() + at);
    if (version_ == detail::kProtocolVersion2) {
      detail::decodeDetections(in_.data() + at, detections_);
      at += detail::countedAnswerFrame(in_.data() + at, in_.size() - at).size;
    } else {
      at += detail::kConfidenceBytes;
    }
  }
  // Later block contexts go on counting within the same file.
  file_blocks_ += answers;
}

// Writes out_ (and the exchange's blocks, at most window_blocks unanswered at a time) and reads
// the answers into in_ until all have come. Each answer byte restarts the timeout. Bytes beyond
// what the child has been asked for so far are garbage: a child may not answer ahead.
void ProcessDetector::run(Exchange& exchange) {
  const std::uint64_t frames = options_.block_frames;
  // A ceiling division, e.g. 1000 samples in blocks of 480 give 3 blocks (480, 480, 40).
  const std::uint64_t total_blocks = (exchange.sample_count + frames - 1) / frames;
  const bool answered_at_all = exchange.answer_bytes > 0 || exchange.frame != nullptr;
  // A plain message is owed one answer when it has a size or a frame, else none.
  const std::uint64_t total_answers = total_blocks > 0 ? total_blocks : answered_at_all ? 1 : 0;
  in_.clear();
  std::size_t out_done = 0;            // bytes of out_ written
  std::uint64_t encoded = 0;           // blocks appended to out_ so far
  std::deque<std::size_t> block_ends;  // out_ offsets where written-in-part blocks end
  std::uint64_t blocks_asked = 0;      // blocks written whole
  std::size_t parsed = 0;              // bytes of in_ that make whole answers
  std::uint64_t answered = 0;          // whole answers in in_
  // Blocks are named by their position in the file; a plain message is named by its context text.
  auto context = [&](std::uint64_t answers) {
    return total_blocks > 0 ? blockContext(file_blocks_ + answers) : exchange.context;
  };
  auto asked = [&]() -> std::uint64_t {
    if (total_blocks > 0) return blocks_asked;
    // A plain message's single answer is owed only once every byte of it has been written.
    return out_done == out_.size() && answered_at_all ? 1 : 0;
  };
  // Takes the whole answers among the bytes received, up to those asked for.
  auto take_answers = [&] {
    while (answered < asked()) {
      std::size_t size = exchange.answer_bytes;
      if (exchange.frame != nullptr) {
        const detail::AnswerFrame frame = exchange.frame(in_.data() + parsed, in_.size() - parsed);
        if (frame.garbage) {
          fail("answered with garbage (a count or length beyond the protocol's limits)",
               context(answered), false);
        }
        size = frame.size;
      }
      // A size of 0, or an answer that reaches past the bytes received, means waiting for more
      // bytes.
      if (size == 0 || parsed + size > in_.size()) return;
      parsed += size;
      ++answered;
    }
  };
  // A partial answer when the child closed its end: fixed-size answers judge by their size.
  auto within_answer = [&] {
    // A fixed-size answer is cut off when the bytes received are not a whole multiple of a
    // confidence answer.
    return exchange.frame != nullptr ? in_.size() > parsed
                                     : in_.size() % detail::kConfidenceBytes != 0;
  };

  char buffer[4096];
  detail::Clock::time_point deadline = detail::Clock::now() + options_.block_timeout;
  while (answered < total_answers || out_done < out_.size()) {
    // With a window of 64, block 65 is encoded only after block 1's answer has arrived.
    while (encoded < total_blocks && encoded - answered < options_.window_blocks) {
      // The buffer is emptied only once it has been fully written, so the offsets in block_ends
      // stay valid.
      if (out_done == out_.size()) {  // everything written: start the buffer afresh
        out_.clear();
        out_done = 0;
        block_ends.clear();
      }
      const std::uint64_t start = encoded * frames;
      detail::appendBlock(out_, exchange.samples + start,
                          std::min(frames, exchange.sample_count - start));
      block_ends.push_back(out_.size());
      ++encoded;
    }

    // Writability is asked for only while bytes remain to be written. When neither end is ready,
    // the deadline has passed.
    const detail::ChildReady ready = child_->wait(out_done < out_.size(), deadline);
    if (!ready.readable && !ready.writable) {
      fail("no answer within " + secondsText(options_.block_timeout), context(answered), false);
    }
    if (ready.writable) {
      try {
        out_done += child_->writeSome(out_.data() + out_done, out_.size() - out_done);
      } catch (const std::runtime_error& e) {
        fail(e.what(), context(answered), true);
      }
      // A block counts as asked only once its last byte is written, since a child may not answer a
      // block it has not fully received.
      while (!block_ends.empty() && block_ends.front() <= out_done) {
        block_ends.pop_front();
        ++blocks_asked;
      }
      take_answers();
    }
    if (ready.readable) {
      const std::ptrdiff_t got = child_->readSome(buffer, sizeof buffer);
      // A read of 0 bytes is the end of the child's output. A negative result is neither kept nor
      // treated as a fault.
      if (got == 0) {
        fail(within_answer() ? "closed its output within an answer" : "closed its output",
             context(answered), true);
      }
      if (got > 0) {
        const std::uint64_t answered_before = answered;
        in_.append(buffer, static_cast<std::size_t>(got));
        take_answers();
        // The error names the first answer of this read.
        if (answered == asked() && in_.size() > parsed) {
          fail("answered more than it was asked (garbage on stdout?)", context(answered_before),
               false);
        }
        // The deadline restarts only when bytes arrive. Writing alone does not extend it.
        deadline = detail::Clock::now() + options_.block_timeout;
      }
    }
  }
}

}  // namespace tv
