"""The built-in block-energy detector written with numpy, for tv_replay.run(detector=...).

It gives the built-in detector's float32 confidences to the last bit: each block's squares are
summed in double in four lanes (sample i into lane i % 4 while a whole group of four remains, the
rest into lane 0), the lanes added as (l0 + l1) + (l2 + l3), then

  level = 10 * log10(sum / count)        (minus infinity when sum is 0)
  conf  = float32(min((level - floor) / (ceiling - floor), 1)), and 0 unless that is > 0

It takes a whole batch of blocks (rows) per call, which is what makes a Python detector fast.
"""
import math

import numpy as np


class NumpyEnergy:
    """Block energy over a batch of blocks; `batch` is the most rows tv_replay hands it at once."""

    def __init__(self, floor_db=-60.0, ceiling_db=0.0, batch=256):
        self.floor_db = floor_db
        self.ceiling_db = ceiling_db
        self.batch = batch

    def __call__(self, blocks):
        rows, width = blocks.shape
        whole = width - width % 4
        # Group g of every block at index g: reducing over that outer index adds the groups one
        # after another, in sample order (numpy adds pairwise only along the innermost axis).
        groups = blocks[:, :whole].reshape(rows, whole // 4, 4).transpose(1, 0, 2)
        lanes = np.add.reduce(np.square(groups, dtype=np.float64), axis=0)  # zeros for no group
        for column in range(whole, width):  # the rest into lane 0, one after another
            lanes[:, 0] += np.square(blocks[:, column], dtype=np.float64)
        total = (lanes[:, 0] + lanes[:, 1]) + (lanes[:, 2] + lanes[:, 3])
        # math.log10 per block: the C library's, as the built-in detector's (numpy's own log10
        # may differ in the last bit).
        level = np.array([10.0 * math.log10(s / width) if s > 0.0 else -math.inf
                          for s in total.tolist()])
        position = (level - self.floor_db) / (self.ceiling_db - self.floor_db)
        confidence = np.where(position > 0.0, np.minimum(position, 1.0), 0.0)
        return confidence.astype(np.float32)
