/*
 * Loads recordings for Python through the replay's own streaming path, so the samples are the ones
 * a detector would be given. load runs streamReplayFile with the GIL released, a Collector
 * pipeline and a state machine that never triggers, then hands the collected samples to numpy
 * without copying them. blocks starts a BlockStream: its producer thread runs the same replay with
 * the stream itself as the batch detector and queues copied pieces, and the Python iterator cuts
 * them into read-only block views. probe reads only the format. Every refusal raises LoadError
 * with the path in front of the message.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "python/src/bindings.h"
#include "python/src/errors.h"
#include "replay/audio_source.h"
#include "replay/loading.h"
#include "replay/stream.h"
#include "replay/trace.h"

namespace py = pybind11;

namespace tv::python {
namespace {

py::dict sourceDict(const WavSourceInfo& source) {
  py::dict info;
  // Container and codec are given by name rather than as their enum values.
  info["container"] = containerName(source.container);
  info["codec"] = codecName(source.codec);
  info["sample_rate"] = source.sample_rate;
  info["channels"] = source.channels;
  info["bits_per_sample"] = source.bits_per_sample;
  info["format_tag"] = source.format_tag;
  info["frames"] = source.frames;
  return info;
}

// A float32 array over `samples`, which it then owns: the samples are never copied.
py::array_t<float> arrayOwning(std::vector<float>&& samples) {
  // The vector is moved to the heap so that its buffer outlives this call. The capsule is its only
  // owner and deletes it when numpy frees the array and every view based on it.
  auto* owned = new std::vector<float>(std::move(samples));
  py::capsule release(owned, [](void* vector) { delete static_cast<std::vector<float>*>(vector); });
  // The capsule becomes the array's base object, so numpy uses the vector's buffer directly and
  // keeps it alive.
  return py::array_t<float>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// A state machine that never triggers: loading replays the stream for its samples alone.
class NoTrigger : public TriggerStateMachine {
 public:
  // Ignores every value, so the replay never records a trigger while loading.
  void update(float, std::int64_t) override {}
  std::int32_t currentState() const override { return 0; }
};

StreamOptions streamOptions(std::int32_t max_duration) {
  StreamOptions options;
  options.max_duration_s = max_duration;
  // Loading is silent: the stream options and the replay config both turn off output.
  options.silent = true;
  return options;
}

ReplayConfig configFor(std::uint32_t rate, std::int32_t max_duration) {
  ReplayConfig cfg;
  cfg.target_rate = rate;
  cfg.max_duration_s = max_duration;
  cfg.quiet = true;
  return cfg;
}

// Keeps every block the replay hands over: the stream's samples, exactly as a detector sees them.
class Collector : public DetectorPipeline {
 public:
  explicit Collector(std::vector<float>& samples) : samples_(samples) {}
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    // Each block is appended in the order the replay hands it over, so the vector ends up holding
    // the whole stream.
    samples_.insert(samples_.end(), samples, samples + count);
    return {};
  }

 private:
  std::vector<float>& samples_;
};

py::tuple load(const std::string& path, std::uint32_t rate, std::int32_t max_duration) {
  std::vector<float> samples;
  StreamedReplay loaded;
  {
    // Decoding runs without the GIL, so other Python threads can run meanwhile. Nothing in this
    // block touches Python objects.
    py::gil_scoped_release unlocked;
    Collector collector(samples);
    NoTrigger never;
    StreamOptions options = streamOptions(max_duration);
    // Sizes the vector to the frame count reported when the file opens, which saves repeated
    // growth while blocks are appended.
    options.on_open = [&](const ReplayResult& opened) { samples.reserve(opened.frames_out); };
    loaded = streamReplayFile(path, configFor(rate, max_duration), options, collector, never,
                              std::nullopt, 0);
  }
  // Checked only after the GIL is taken again, because raise sets a Python error.
  if (loaded.result.error) raise(errorTypes().load, path + ": " + *loaded.result.error);
  py::dict info;
  info["path"] = path;
  info["rate"] = rate;
  info["duration_s"] = loaded.result.duration_s;
  info["sample_rate"] = loaded.result.sample_rate;
  info["channels"] = loaded.result.channels;
  info["frames"] = loaded.result.frames_out;
  // The source entry is None when the replay reports no source format.
  info["source"] = loaded.source ? py::object(sourceDict(*loaded.source)) : py::object(py::none());
  return py::make_tuple(arrayOwning(std::move(samples)), info);
}

py::object probe(const std::string& path) {
  std::optional<WavSourceInfo> source;
  {
    py::gil_scoped_release unlocked;
    // Probing runs without the GIL; an empty result means the file did not open.
    source = probeAudio(path);
  }
  if (!source) raise(errorTypes().load, path + ": cannot open as a recording");
  return sourceDict(*source);
}

// The blocks of one recording as it is decoded: a thread replays the stream and hands over pieces
// of up to kBatchBlocks blocks through a short queue, so memory stays bounded whatever the
// file's length; each piece is copied once, out of the replay's buffer, and its blocks are views of
// it.
class BlockStream : public BatchDetector {
 public:
  BlockStream(std::string path, std::uint32_t rate, std::int32_t max_duration)
      : path_(std::move(path)), rate_(rate), max_duration_(max_duration) {
    // The thread is started in the constructor body, after every member it uses (mutex, queue,
    // flags) has been constructed.
    thread_ = std::thread([this] { produce(); });
  }
  // Sets cancelled_ so that a producer waiting in processBlocks for room in the queue wakes up and
  // throws Cancelled, which ends the replay. join then waits for produce to finish, so the thread
  // never outlives the members it uses.
  ~BlockStream() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Waits until the file opened, or raises LoadError with the loader's message.
  void waitUntilOpen() {
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> lock(mutex_);
      // Wakes on opened_, or on done_ when the replay ended without opening the file. In that case
      // the error was stored first, so raiseIfFailed raises it. After a successful open nothing is
      // raised here.
      changed_.wait(lock, [this] { return opened_ || done_; });
    }
    raiseIfFailed();
  }

  py::array next() {
    // Takes a new piece the first time and whenever the current one is used up. takePiece throws
    // StopIteration at the end of the stream.
    if (piece_.is_none() || position_ >= piece_size_) takePiece();
    // Blocks are cut from the piece in order. A 1000-frame piece, with 480-frame blocks, gives
    // 480, 480 and then 40 frames.
    const std::uint64_t count =
        std::min<std::uint64_t>(kReplayBlockFrames, piece_size_ - position_);
    const auto piece = py::reinterpret_borrow<py::array_t<float>>(piece_);
    // The view has the piece array as its base, so the piece stays alive as long as any block
    // handed out from it.
    py::array block(py::dtype::of<float>(), {static_cast<py::ssize_t>(count)},
                    {static_cast<py::ssize_t>(sizeof(float))}, piece.data() + position_, piece);
    // Clears numpy's writeable flag, so Python cannot change a buffer that other blocks of the
    // same piece share.
    py::detail::array_proxy(block.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    position_ += count;
    return block;
  }

  // Runs on the producer thread, called by the replay. Every confidence is set to zero so nothing
  // triggers. The thread then waits until fewer than kQueuedPieces pieces are queued, which is
  // what keeps memory bounded while Python is slow to read. The samples are copied into the queue.
  void processBlocks(const float* samples, std::uint64_t count, float* confidences) override {
    std::fill(confidences, confidences + blockCount(count), 0.0f);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueuedPieces || cancelled_; });
    // Thrown through streamReplayFile so the replay unwinds; produce catches it.
    if (cancelled_) throw Cancelled();
    queue_.emplace_back(samples, samples + count);
    changed_.notify_all();
  }

 private:
  struct Cancelled {};
  // At most two pieces wait in the queue at once; the producer blocks until Python takes one.
  static constexpr std::size_t kQueuedPieces = 2;

  void produce() {
    std::optional<std::string> error;
    try {
      NoTrigger never;
      StreamOptions options = streamOptions(max_duration_);
      // Signals waitUntilOpen as soon as the file opens, before any block has been decoded.
      options.on_open = [this](const ReplayResult&) {
        const std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        changed_.notify_all();
      };
      error = streamReplayFile(path_, configFor(rate_, max_duration_), options, *this, never,
                               std::nullopt, 0)
                  .result.error;
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
      // Any other exception is kept as the load error, with its message.
      error = e.what();
    }
    // done_ is set on every path, under the lock, so that waitUntilOpen and takePiece always wake
    // up.
    const std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
  }

  void raiseIfFailed() {
    std::optional<std::string> error;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // The error is copied under the lock and raised after the lock is released, so the mutex is
      // not held while the Python exception is built.
      error = error_;
    }
    if (error) raise(errorTypes().load, path_ + ": " + *error);
  }

  // The next piece, waiting for it without the GIL; StopIteration at the end of the stream, and
  // LoadError when the file failed on the way (a short read, say).
  void takePiece() {
    std::vector<float> piece;
    bool ended = false;
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> lock(mutex_);
      // Waits without the GIL, so the producer thread and other Python threads can go on
      // meanwhile.
      changed_.wait(lock, [this] { return !queue_.empty() || done_; });
      // An empty queue after the wait means done_ is set: the stream has ended, either normally or
      // by failing.
      if (queue_.empty()) {
        ended = true;
      } else {
        piece = std::move(queue_.front());
        queue_.pop_front();
        // Wakes the producer, which may be waiting for room in the queue.
        changed_.notify_all();
      }
    }
    if (ended) {
      // A failed stream raises LoadError here; only a clean end reaches StopIteration.
      raiseIfFailed();
      throw py::stop_iteration();
    }
    piece_size_ = piece.size();
    position_ = 0;
    // Wrapped only after the GIL is held again, because building the numpy array needs it.
    piece_ = arrayOwning(std::move(piece));
  }

  const std::string path_;
  const std::uint32_t rate_;
  const std::int32_t max_duration_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;
  bool opened_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
  py::object piece_;  // the piece whose blocks are being handed out
  // piece_size_ and position_ count frames within piece_; position_ reaching piece_size_ makes
  // next take a new piece.
  std::uint64_t piece_size_ = 0;
  std::uint64_t position_ = 0;
};

std::unique_ptr<BlockStream> blocks(const std::string& path, std::uint32_t rate,
                                    std::int32_t max_duration) {
  auto stream = std::make_unique<BlockStream>(path, rate, max_duration);
  // If opening fails, waitUntilOpen raises. The unique_ptr then destroys the stream, whose
  // destructor joins the finished thread.
  stream->waitUntilOpen();
  return stream;
}

}  // namespace

void bindLoading(py::module_& module) {
  // The block size is exported so that Python code can size its own processing to it.
  module.attr("BLOCK_FRAMES") = kReplayBlockFrames;
  module.def(
      "load", &load, py::arg("path"), py::arg("rate") = 48000, py::arg("max_duration") = 600,
      "Loads a recording as the replay does: mono float32 samples at `rate` Hz and a dict of "
      "what was read. Raises LoadError with the loader's message when it refuses the file.");
  module.def("probe", &probe, py::arg("path"),
             "The format of a recording as the decoder sees it, without decoding audio. Raises "
             "LoadError when it does not open.");
  py::class_<BlockStream>(module, "BlockIterator",
                          "The 480-frame blocks of a recording, in stream order, as it is decoded.")
      .def("__iter__", [](BlockStream& self) -> BlockStream& { return self; })
      .def("__next__", &BlockStream::next);
  module.def("blocks", &blocks, py::arg("path"), py::arg("rate") = 48000,
             py::arg("max_duration") = 600,
             "The blocks the replay hands a detector, decoded as they are read (memory stays "
             "bounded): read-only float32 views of 480 frames, the last one shorter. Raises "
             "LoadError as load does, at the call for a file that does not open.");
}

}  // namespace tv::python
