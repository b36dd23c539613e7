// Deliberately refers to nothing of any architecture unit: only the loader.
#include "nam/get_dsp.h"

#include <gtest/gtest.h>

#include <vector>

// Looks up five architecture names in the parser registry, then loads a WaveNet from an in-memory
// file object and runs one block through it. The names must have been registered without help from
// here, since the test includes only the loader's header and calls no architecture. Reset precedes
// process and announces the block size used.
TEST (StaticLinking, EveryArchitectureIsRegisteredWithoutBeingNamed)
{
    for (const char* name : { "WaveNet", "ConvNet", "LSTM", "Linear", "SlimmableContainer" })
        EXPECT_TRUE (nam::ConfigParserRegistry::instance().has (name)) << name;

    // An A2 file with all-zero weights but the head scale loads and runs.
    nlohmann::json activation = nlohmann::json::array();
    for (int l = 0; l < 23; ++l)
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    // The weight count follows from the shape: 3 input weights, 1404 + 69 for the convolutions, 69
    // for the condition mixins, 276 for the 1x1s, 49 for the head and 1 scale make 1871.
    const nlohmann::json file = {
        { "version", "0.7.0" },
        { "architecture", "WaveNet" },
        { "config",
          { { "layers",
              { { { "input_size", 1 },
                  { "condition_size", 1 },
                  { "channels", 3 },
                  { "bottleneck", 3 },
                  { "kernel_sizes", { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 } },
                  { "dilations", { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 } },
                  { "activation", activation },
                  { "layer1x1", { { "active", true } } },
                  { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } } } },
            { "head_scale", 0.02 } } },
        { "weights", std::vector<float> (1871, 0.0f) },
    };
    auto model = nam::get_dsp (file);
    ASSERT_NE (model, nullptr);
    model->Reset (48000.0, 32);
    std::vector<float> block (32, 1.0f);
    float* p = block.data();
    // Input and output share one buffer of ones, so an untouched block would still hold 1.0.
    model->process (&p, &p, 32);
    EXPECT_EQ (block[31], 0.0f);
}
