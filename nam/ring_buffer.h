#pragma once

#include <Eigen/Dense>

namespace nam
{
// The input history of a dilated convolution: a channels x frames store that
// is written block by block and read at fixed distances into the past. It
// holds max_buffer_size + 2 * max lookback frames so that a rewind copies at
// most max-lookback frames and never overlaps its destination.
class RingBuffer
{
public:
    RingBuffer() = default;

    void SetMaxLookback (long lookback) { _max_lookback = lookback; }
    long GetMaxLookback() const { return _max_lookback; }

    // Sizes the store for blocks of up to max_buffer_size frames, all zeros.
    void Reset (int channels, int max_buffer_size);
    // Copies the first num_frames columns of input at the write position
    // (rewinding first when needed). The write position does not move.
    void Write (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames);
    // num_frames columns starting lookback columns before the write position.
    Eigen::Block<const Eigen::MatrixXf, -1, -1, true> Read (int num_frames, long lookback) const
    {
        return _storage.middleCols (_write_pos - lookback, num_frames);
    }
    void Advance (int num_frames) { _write_pos += num_frames; }
    bool NeedsRewind (int num_frames) const { return _write_pos + num_frames > _storage.cols(); }
    void Rewind();

    long GetWritePosition() const { return _write_pos; }
    long GetStorageFrames() const { return (long) _storage.cols(); }
    int GetMaxBufferSize() const { return _max_buffer_size; }

private:
    Eigen::MatrixXf _storage;
    long _write_pos = 0;
    long _max_lookback = 0;
    int _max_buffer_size = 0;
};
} // namespace nam
