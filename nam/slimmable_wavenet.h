#pragma once

// The slimmable WaveNet: a WaveNet whose layer arrays may run at a reduced
// channel width. A size value between 0 and 1 picks one allowed width per
// array; the model then rebuilds itself as an ordinary WaveNet of those
// widths, keeping the leading rows and columns of every full-width weight
// matrix, and hands the new model to the processing thread.

#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_model.h"
#include "nam/wavenet_params.h"

namespace nam::slimmable_wavenet
{
class SlimmableWavenetConfig : public ModelConfig
{
public:
    explicit SlimmableWavenetConfig (nlohmann::json config) : _config (std::move (config)) {}
    // Builds the model at full width.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

private:
    nlohmann::json _config;
};

// Threads: a control thread (the one that loads the model) makes every call
// but process; the audio thread calls process. A rebuilt model is built and
// reset entirely on the control thread and published through a pending slot
// that process takes over with one atomic exchange. The model it replaces is
// handed back through a retired slot and freed by the control thread (at its
// next call, or when the model is destroyed), never on the audio thread.
// SetSlimmableSize may run while process runs. Reset, prewarm and
// SetPrewarmOnReset use the active model and must not overlap process.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels;
    };

    // Throws std::runtime_error for lists that do not match the arrays, are not
    // ascending, do not end at the full width or are all empty, and for a
    // post-stack head; then builds the full-width model (checking the weights).
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layer_array_params,
                      std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                      bool with_head, nlohmann::json condition_dsp_json, std::vector<float> weights,
                      double expected_sample_rate);
    ~SlimmableWavenet() override;

    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return 0; }
    // Records the rate and block size (also in the DSP base, so owners see the
    // block size), resets the active and the staged model; no prewarm of its own.
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm_on_reset) override;

    void SetSlimmableSize (double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    // Frees a model that process replaced. Every control call does this first.
    void ReleaseRetiredModel();

    // Widths for a size value (per layer array).
    std::vector<int> GetChannelsForSize (double size) const { return _get_channels_for_slimmable_size (size); }
    // Widths of the model process runs; valid while no process call runs.
    const std::vector<int>& GetActiveChannels() const { return _active_channels; }
    const DSP* GetActiveModel() const { return _active_model.get(); }
    // Observes the lifetime of the active model without keeping it alive.
    std::weak_ptr<const DSP> WatchActiveModel() const { return _active_model; }
    // Whether a rebuilt model waits for process to take it over.
    bool HasPendingModel() const { return _pending.load (std::memory_order_acquire) != nullptr; }

    // The WaveNet of the given widths, weights sliced from the full list.
    std::unique_ptr<wavenet::WaveNet> _create_wavenet_for_channels (const std::vector<int>& widths) const;

private:
    std::vector<int> _get_channels_for_slimmable_size (double size) const;
    void _rebuild_model (const std::vector<int>& widths);
    void _stage_rebuild_model (const std::vector<int>& widths);
    // Takes the pending record back from the slot (empty when process has
    // taken it, in which case the published widths are now the active ones).
    std::unique_ptr<StagedSlimModel> _reclaim_pending();
    void _publish (std::unique_ptr<StagedSlimModel> staged);

    std::vector<wavenet::LayerArrayParams> _layer_array_params;
    std::vector<std::vector<int>> _allowed_channels;
    int _in_channels;
    float _head_scale;
    bool _with_head;
    nlohmann::json _condition_dsp_json;
    std::vector<float> _weights;

    // Audio side: the model process runs and its widths.
    std::shared_ptr<DSP> _active_model;
    std::vector<int> _active_channels;

    // Hand-over slots, each owning at most one record. The control thread
    // stores into _pending and the audio thread empties it; the audio thread
    // stores into a free _retired slot and the control thread empties both.
    // Two retired slots: a take-over already under way when a control call
    // empties them can still fill one after it, and the model that call
    // publishes must find the other free, or it would wait unheard until the
    // next control call.
    std::atomic<StagedSlimModel*> _pending { nullptr };
    std::atomic<StagedSlimModel*> _retired[2] { nullptr, nullptr };

    // Control side: widths of the model that is active or will be once the
    // published record is taken, so SetSlimmableSize never reads audio state.
    std::vector<int> _control_active_channels;
    std::vector<int> _published_channels;
    bool _have_published = false;

    int _recorded_max_buffer_size = 0;
    double _recorded_sample_rate = 0.0;

    static_assert (std::atomic<StagedSlimModel*>::is_always_lock_free);
};

// The parser the "WaveNet" entry uses for files that ask for slimming.
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double sample_rate);
} // namespace nam::slimmable_wavenet
