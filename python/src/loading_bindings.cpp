#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/src/bindings.h"
#include "python/src/errors.h"
#include "replay/audio_source.h"
#include "replay/loading.h"
#include "replay/trace.h"

namespace py = pybind11;

namespace tv::python {
namespace {

py::dict sourceDict(const WavSourceInfo& source) {
  py::dict info;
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
  auto* owned = new std::vector<float>(std::move(samples));
  py::capsule release(owned, [](void* vector) { delete static_cast<std::vector<float>*>(vector); });
  return py::array_t<float>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

struct Loaded {
  std::vector<float> samples;
  ReplayResult result;
  std::optional<WavSourceInfo> source;
};

// The loader's samples of `path`, decoded without the GIL; raises LoadError with the loader's
// message when it refuses the file.
Loaded loadOrRaise(const std::string& path, std::uint32_t rate, std::int32_t max_duration) {
  ReplayConfig cfg;
  cfg.target_rate = rate;
  cfg.max_duration_s = max_duration;
  Loaded loaded;
  bool ok = false;
  {
    py::gil_scoped_release unlocked;
    ok = loadAndPrepareAudio(path, cfg, loaded.result, loaded.samples, loaded.source);
  }
  if (!ok) raise(errorTypes().load, path + ": " + loaded.result.error.value_or("not loaded"));
  return loaded;
}

py::tuple load(const std::string& path, std::uint32_t rate, std::int32_t max_duration) {
  Loaded loaded = loadOrRaise(path, rate, max_duration);
  py::dict info;
  info["path"] = path;
  info["rate"] = rate;
  info["duration_s"] = loaded.result.duration_s;
  info["sample_rate"] = loaded.result.sample_rate;
  info["channels"] = loaded.result.channels;
  info["frames"] = loaded.result.frames_out;
  info["source"] = loaded.source ? py::object(sourceDict(*loaded.source)) : py::object(py::none());
  return py::make_tuple(arrayOwning(std::move(loaded.samples)), info);
}

py::object probe(const std::string& path) {
  std::optional<WavSourceInfo> source;
  {
    py::gil_scoped_release unlocked;
    source = probeAudio(path);
  }
  if (!source) raise(errorTypes().load, path + ": cannot open as a recording");
  return sourceDict(*source);
}

// The blocks of one loaded stream, each a read-only view of the stream's array: the samples are
// decoded once and never copied.
class BlockIterator {
 public:
  explicit BlockIterator(py::array_t<float> stream)
      : stream_(std::move(stream)), frames_(static_cast<std::uint64_t>(stream_.size())) {}
  py::array next() {
    if (position_ >= frames_) throw py::stop_iteration();
    const std::uint64_t count = std::min<std::uint64_t>(kReplayBlockFrames, frames_ - position_);
    py::array block(py::dtype::of<float>(), {static_cast<py::ssize_t>(count)},
                    {static_cast<py::ssize_t>(sizeof(float))}, stream_.data() + position_, stream_);
    py::detail::array_proxy(block.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    position_ += count;
    return block;
  }

 private:
  py::array_t<float> stream_;
  std::uint64_t frames_;
  std::uint64_t position_ = 0;
};

BlockIterator blocks(const std::string& path, std::uint32_t rate, std::int32_t max_duration) {
  return BlockIterator(arrayOwning(std::move(loadOrRaise(path, rate, max_duration).samples)));
}

}  // namespace

void bindLoading(py::module_& module) {
  module.attr("BLOCK_FRAMES") = kReplayBlockFrames;
  module.def(
      "load", &load, py::arg("path"), py::arg("rate") = 48000, py::arg("max_duration") = 600,
      "Loads a recording as the replay does: mono float32 samples at `rate` Hz and a dict of "
      "what was read. Raises LoadError with the loader's message when it refuses the file.");
  module.def("probe", &probe, py::arg("path"),
             "The format of a recording as the decoder sees it, without decoding audio. Raises "
             "LoadError when it does not open.");
  py::class_<BlockIterator>(module, "BlockIterator",
                            "The 480-frame blocks of a loaded recording, in stream order.")
      .def("__iter__", [](BlockIterator& self) -> BlockIterator& { return self; })
      .def("__next__", &BlockIterator::next);
  module.def("blocks", &blocks, py::arg("path"), py::arg("rate") = 48000,
             py::arg("max_duration") = 600,
             "The blocks the replay hands a detector: read-only views of 480 frames (the last one "
             "shorter) over the loaded samples. Raises LoadError as load does.");
}

}  // namespace tv::python
