"""Loading from Python: the loader's samples, its refusals, and the blocks a detector sees."""
import struct
import wave

import numpy as np
import pytest

import tv_replay


def write_wav(path, samples, rate=16000, channels=1):
    """A 16-bit PCM WAV of the given integer samples (interleaved)."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(struct.pack(f"<{len(samples)}h", *samples))
    return path


def test_load_gives_the_loaders_samples_and_info(tmp_path):
    # 16-bit samples scale by 1/32768: 16384 -> 0.5, -32768 -> -1.0; no rate change at 16 kHz.
    path = write_wav(tmp_path / "a.wav", [0, 16384, -32768, 8192])
    samples, info = tv_replay.load(path.as_posix(), rate=16000)
    assert samples.dtype == np.float32
    assert samples.tolist() == [0.0, 0.5, -1.0, 0.25]
    assert info["sample_rate"] == 16000 and info["channels"] == 1 and info["frames"] == 4
    assert info["source"]["container"] == "RIFF" and info["source"]["bits_per_sample"] == 16


def test_load_folds_stereo_and_owns_its_samples(tmp_path):
    # Stereo folds to 0.5 * (left + right): (16384 + 0) / 2 / 32768 = 0.25.
    path = write_wav(tmp_path / "s.wav", [16384, 0, 16384, 0], channels=2)
    samples, _ = tv_replay.load(str(path), rate=16000)
    assert samples.tolist() == [0.25, 0.25]
    assert samples.base is not None  # the loader's own buffer, kept alive by the array
    del _
    samples[0] = 1.0  # writable, and safe to keep after the call
    assert samples[0] == 1.0


@pytest.mark.parametrize("name, content, reason", [
    ("missing.wav", None, "not found"),
    ("text.wav", b"this is not audio", ""),
])
def test_load_errors_carry_the_library_message(tmp_path, name, content, reason):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(tv_replay.LoadError) as raised:
        tv_replay.load(str(path))
    message = str(raised.value)
    assert message.startswith(str(path) + ": ")
    assert reason in message
    assert isinstance(raised.value, tv_replay.Error)


def test_load_refuses_what_is_too_long(tmp_path):
    path = write_wav(tmp_path / "long.wav", [0] * 32000)  # 2 s at 16 kHz
    with pytest.raises(tv_replay.LoadError, match="exceeds"):
        tv_replay.load(str(path), rate=16000, max_duration=1)


def test_probe_reports_the_format_without_decoding(tmp_path):
    path = write_wav(tmp_path / "p.wav", [1, 2, 3, 4, 5, 6], rate=22050, channels=2)
    info = tv_replay.probe(str(path))
    assert (info["sample_rate"], info["channels"], info["frames"]) == (22050, 2, 3)
    with pytest.raises(tv_replay.LoadError):
        tv_replay.probe(str(tmp_path / "none.wav"))


def test_blocks_are_views_of_480_frames_over_the_load(tmp_path):
    # 1000 frames: blocks of 480, 480 and 40.
    path = write_wav(tmp_path / "b.wav", [(i * 37) % 20000 - 10000 for i in range(1000)])
    samples, _ = tv_replay.load(str(path), rate=16000)
    parts = list(tv_replay.blocks(str(path), rate=16000))
    assert [len(b) for b in parts] == [480, 480, 40]
    assert np.array_equal(np.concatenate(parts), samples)
    assert all(b.base is not None and not b.flags.writeable for b in parts)
    with pytest.raises(tv_replay.LoadError):
        tv_replay.blocks(str(tmp_path / "none.wav"))


def test_blocks_can_be_left_early_and_stream_a_long_file(tmp_path):
    # 10 s at 16 kHz: 334 blocks (333 whole, one of 160 frames); leaving after two stops the
    # decoding thread without waiting for the rest.
    path = write_wav(tmp_path / "long.wav", [(i * 7919) % 30000 - 15000 for i in range(160000)])
    stream = tv_replay.blocks(str(path), rate=16000)
    first, second = next(stream), next(stream)
    assert first.shape == second.shape == (480,)
    del stream
    every = list(tv_replay.blocks(str(path), rate=16000))
    assert len(every) == 334 and every[-1].shape == (160,)
    assert np.array_equal(np.concatenate(every), tv_replay.load(str(path), rate=16000)[0])
