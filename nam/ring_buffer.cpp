/*
 * Keeps recent frames in a sliding store that is folded back to its start when a block no longer
 * fits; each block needs Write, then Read, then Advance.
 */
#include "nam/ring_buffer.h"

namespace nam
{
void RingBuffer::Reset (int channels, int max_buffer_size)
{
    _max_buffer_size = max_buffer_size;
    _storage.resize (channels, max_buffer_size + 2 * _max_lookback);
    _storage.setZero();
    _write_pos = _max_lookback;
}

void RingBuffer::Write (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames)
{
    if (NeedsRewind (num_frames))
        Rewind();
    const long count = (long) _storage.rows() * num_frames;
    if (input.outerStride() == input.rows())
        // Columns without gaps: one contiguous copy.
        Eigen::Map<Eigen::VectorXf> (_storage.data() + _write_pos * _storage.rows(), count) =
            Eigen::Map<const Eigen::VectorXf> (input.data(), count);
    else
        _storage.middleCols (_write_pos, num_frames) = input.leftCols (num_frames);
}

void RingBuffer::Rewind()
{
    // With lookback 4 and blocks of up to 16, the store has 24 columns, so Write rewinds from
    // position 9 at the earliest and copies columns 5-8 to 0-3.
    if (_max_lookback > 0)
        _storage.leftCols (_max_lookback) = _storage.middleCols (_write_pos - _max_lookback, _max_lookback);
    _write_pos = _max_lookback;
}
} // namespace nam
