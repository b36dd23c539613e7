/*
 * Loads a list of complete models and runs one of them at a time, chosen by a size value.
 * ContainerConfig::create builds the submodels through get_dsp, which may come back here for a
 * nested container, and hands them to ContainerModel, whose constructor checks them. After that
 * the list stays fixed until destruction and a switch only moves _active_index. process and
 * SetSlimmableSize coordinate through _active_index and _in_use, so process takes no lock, while
 * the mutex keeps Reset and switches apart.
 */
#include "nam/container.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace nam::container
{
namespace
{
// Containers are model files inside model files; one nested without end would
// exhaust the stack.
constexpr int kMaxNesting = 16;
// Counted per thread, as nested loads recurse on the stack of the loading thread.
thread_local int tNesting = 0;

// Holds one nesting level for its scope. The throw comes before the increment because the
// destructor does not run when the constructor throws, so the count stays balanced.
struct NestingGuard
{
    NestingGuard()
    {
        if (tNesting >= kMaxNesting)
            throw std::runtime_error ("SlimmableContainer: nested more than " + std::to_string (kMaxNesting)
                                      + " levels deep");
        ++tNesting;
    }
    ~NestingGuard() { --tNesting; }
    NestingGuard (const NestingGuard&) = delete;
    NestingGuard& operator= (const NestingGuard&) = delete;
};

std::string format_rate (double rate)
{
    std::ostringstream s;
    s << rate;
    return s.str();
}
} // namespace

ContainerModel::ContainerModel (std::vector<Submodel> submodels, double expected_sample_rate)
    : DSP (1, 1, expected_sample_rate), _submodels (std::move (submodels))
{
    if (_submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    // The negated comparison also refuses NaN, which a plain >= test would let through.
    for (std::size_t i = 1; i < _submodels.size(); ++i)
        if (! (_submodels[i - 1].max_value < _submodels[i].max_value))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");
    if (! (_submodels.back().max_value >= 1.0))
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");
    for (std::size_t i = 0; i < _submodels.size(); ++i)
    {
        const DSP* model = _submodels[i].model.get();
        if (model == nullptr)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i) + " is empty");
        // The container hands its one input and one output channel straight on.
        if (model->NumInputChannels() != 1 || model->NumOutputChannels() != 1)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i)
                                      + " must have one input and one output channel (has "
                                      + std::to_string (model->NumInputChannels()) + " and "
                                      + std::to_string (model->NumOutputChannels()) + ")");
    }
    // -1.0 stands for an unknown rate on either side and matches anything.
    if (expected_sample_rate != -1.0)
        for (const auto& sub : _submodels)
        {
            const double rate = sub.model->GetExpectedSampleRate();
            if (rate != -1.0 && rate != expected_sample_rate)
                throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected "
                                          + format_rate (expected_sample_rate) + ", got " + format_rate (rate) + ")");
        }
    // The last submodel, with the largest max_value, runs until a size selects another.
    _active_index.store (_submodels.size() - 1, std::memory_order_release);
}

ContainerModel::~ContainerModel()
{
    // Last to first.
    while (! _submodels.empty())
        _submodels.pop_back();
}

void ContainerModel::process (float** input, float** output, int num_frames)
{
    // Announce the submodel before using it, then make sure it is still the
    // active one: a switch that has already moved away from it either sees the
    // announcement (and waits before resetting it) or made this check fail.
    std::size_t index = _active_index.load (std::memory_order_seq_cst);
    // Example: index 1 was loaded, then a switch publishes 0. Announcing 1 and reading back 0
    // repeats the loop with 0, so submodel 1 is given up before its process runs.
    for (;;)
    {
        _in_use.store (index, std::memory_order_seq_cst);
        const std::size_t again = _active_index.load (std::memory_order_seq_cst);
        if (again == index)
            break;
        index = again;
    }
    _submodels[index].model->process (input, output, num_frames);
    // Release order makes the submodel's writes visible to a switch that sees it vacated.
    _in_use.store (kNone, std::memory_order_release);
}

void ContainerModel::prewarm()
{
    _submodels[_active_index.load (std::memory_order_acquire)].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
    return _submodels[_active_index.load (std::memory_order_acquire)].model->GetPrewarmSamples();
}

void ContainerModel::Reset (double sample_rate, int max_buffer_size)
{
    // Keeps a switch from changing the active submodel halfway. Only that one is reset; the others
    // get the rate and block size saved here when SetSlimmableSize picks them.
    std::lock_guard<std::mutex> lock (_mutex);
    mExternalSampleRate = sample_rate;
    mHaveExternalSampleRate = true;
    DSP::SetMaxBufferSize (max_buffer_size);
    _submodels[_active_index.load (std::memory_order_acquire)].model->Reset (sample_rate, max_buffer_size);
}

void ContainerModel::SetPrewarmOnReset (bool prewarm_on_reset)
{
    DSP::SetPrewarmOnReset (prewarm_on_reset);
    // Idle submodels need the setting too, since a later switch resets them.
    for (auto& sub : _submodels)
        sub.model->SetPrewarmOnReset (prewarm_on_reset);
}

void ContainerModel::SetSlimmableSize (double size)
{
    // With max_values 0.5 and 1.0, size 0.3 picks index 0, size 0.5 picks index 1 because the
    // comparison is strict, and size 1.0 matches none and keeps the last.
    std::size_t index = _submodels.size() - 1;
    for (std::size_t i = 0; i < _submodels.size(); ++i)
        if (_submodels[i].max_value > size)
        {
            index = i;
            break;
        }
    if (index == _active_index.load (std::memory_order_acquire))
        return;

    std::lock_guard<std::mutex> lock (_mutex);
    // Checked again under the lock, as another switch may have finished in between.
    if (index == _active_index.load (std::memory_order_acquire))
        return;
    // A process call that began before an earlier switch may still run on the
    // chosen submodel: wait for it to leave before resetting it.
    while (_in_use.load (std::memory_order_seq_cst) == index)
        std::this_thread::yield();
    const double rate = mHaveExternalSampleRate ? mExternalSampleRate : mExpectedSampleRate;
    _submodels[index].model->Reset (rate, GetMaxBufferSize());
    // Published only after the reset, so process cannot settle on a submodel that is still being
    // reset.
    _active_index.store (index, std::memory_order_seq_cst);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> result;
    // The last max_value is left out, as reaching it does not change the choice.
    for (std::size_t i = 0; i + 1 < _submodels.size(); ++i)
        result.push_back (_submodels[i].max_value);
    return result;
}

std::unique_ptr<DSP> ContainerConfig::create (std::vector<float>, double expected_sample_rate)
{
    const auto& submodels = _config.at ("submodels");
    if (! submodels.is_array() || submodels.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> loaded;
    {
        // Lives across the get_dsp calls, so a container inside this one sees the raised count;
        // leaving the scope lowers it again even when a load throws.
        NestingGuard guard;
        for (const auto& element : submodels)
        {
            Submodel sub;
            sub.max_value = element.at ("max_value").get<double>();
            sub.model = get_dsp (element.at ("model"));
            loaded.push_back (std::move (sub));
        }
    }
    return std::make_unique<ContainerModel> (std::move (loaded), expected_sample_rate);
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<ContainerConfig> (config, expected_sample_rate);
}

namespace
{
ConfigParserHelper _register_SlimmableContainer ("SlimmableContainer", create_config);
}
} // namespace nam::container

// Named by the runtime library's link options so that a static link always
// keeps this unit, and with it the "SlimmableContainer" registration.
extern "C" const int kelpwire_nam_keep_container = 1;
