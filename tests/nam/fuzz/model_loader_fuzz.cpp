// Fuzz entry for the model loader: arbitrary bytes are parsed as a model file
// and loaded; whatever loads is reset and run. Every input must either throw a
// std::exception or load and process cleanly (no crash, no sanitizer finding).
//
// Built as a libFuzzer target with clang (KELPWIRE_BUILD_FUZZERS) and, in every
// build, as a replay program that runs the seed corpus once under ctest.

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        const auto document = nlohmann::json::parse (data, data + size);
        auto model = nam::get_dsp (document, nam::DspLoadOptions { false });
        if (model == nullptr)
            return 0;

        // A block within the size set, one beyond it and one of a single frame.
        model->Reset (48000.0, 64);
        const int inputs = model->NumInputChannels();
        const int outputs = model->NumOutputChannels();
        std::vector<std::vector<float>> in ((size_t) inputs, std::vector<float> (160, 0.0f));
        std::vector<std::vector<float>> out ((size_t) outputs, std::vector<float> (160, 0.0f));
        for (auto& channel : in)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = (float) ((i * 37) % 17) / 17.0f - 0.5f;
        std::vector<float*> inPointers, outPointers;
        for (auto& channel : in)
            inPointers.push_back (channel.data());
        for (auto& channel : out)
            outPointers.push_back (channel.data());
        for (int frames : { 64, 160, 1 })
            model->process (inPointers.data(), outPointers.data(), frames);

        // Models that change width: the narrowest and the full variant.
        if (auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get()))
            for (double size : { 0.0, 1.0 })
            {
                slimmable->SetSlimmableSize (size);
                model->process (inPointers.data(), outPointers.data(), 64);
            }
    }
    catch (const std::exception&)
    {
        // Refused: what a malformed file must do.
    }
    return 0;
}
