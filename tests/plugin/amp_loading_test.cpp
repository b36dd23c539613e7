// Model loading from the embedded files: the served names, the reduction of
// slimmable containers, the model's reset for the model rate, the log lines of
// failed loads, and a window build that fails as a whole.
#include "amp_test_support.h"

#include "nam/dsp.h"

#include <gtest/gtest.h>

using namespace kelpwire::test;
using namespace kelpwire::modelloading;

namespace
{
// Looks names up through createAssetInputStream while the test source holds known bytes, so a
// stream's length shows which bytes stand behind it.
TEST (AmpAssetStream, ServesExactlyTheBuiltInNames)
{
    ServeTestModels serve;
    TestModelFiles::instance().set ("CAB2.wav", std::string (1234, 'x'));

    const auto amp05 = TestModelFiles::serve ("amp05.nam");
    auto stream = createAssetInputStream ("amp05.nam");
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), static_cast<juce::int64> (amp05.size));
    // Checked for null first because the next line opens a second stream for the same name and
    // dereferences it at once.
    ASSERT_NE (createAssetInputStream ("CAB2.wav"), nullptr);
    EXPECT_EQ (createAssetInputStream ("CAB2.wav")->getTotalLength(), 1234);

    // Names a source might hold but that are not served.
    TestModelFiles::instance().set ("amp10.nam", "{}");
    TestModelFiles::instance().set ("pedal1.nam", "{}");
    // The source has just been given bytes for amp10.nam and pedal1.nam, so null for those two
    // must come from the name check and not from missing data. The other entries vary case, zero
    // padding, number, extension and trailing space: matching is exact.
    for (const char* name : { "AMP05.nam", "Amp05.nam", "amp5.nam", "amp00.nam", "amp10.nam", "bamp5.nam", "", "amp05",
                              "pedal1.nam", "CAB4.wav", "cab1.wav", "amp05.nam " })
        EXPECT_EQ (createAssetInputStream (name), nullptr) << "'" << name << "'";
}

// Compares addresses, not contents: a stream that copied the bytes would read the same but return
// another pointer. Since nothing is copied, the served bytes must outlive the stream.
TEST (AmpAssetStream, ReadsTheBytesInPlace)
{
    ServeTestModels serve;
    const auto bytes = TestModelFiles::serve ("bamp09.nam");
    auto stream = createAssetInputStream ("bamp09.nam");
    auto* memory = dynamic_cast<juce::MemoryInputStream*> (stream.get());
    ASSERT_NE (memory, nullptr);
    EXPECT_EQ (memory->getData(), bytes.data);
}

// Builds one entry of a submodel list. The tag has no meaning to the loader's choice; it marks the
// model so that a test can tell which entry was returned.
nlohmann::json member (double maxValue, int tag)
{
    return { { "max_value", maxValue }, { "model", { { "architecture", "WaveNet" }, { "tag", tag } } } };
}

// Wraps a submodel list in a container whose rate (44100) and loudness (-20) sit on the container
// only, so finding them in a result shows that they were handed down to the chosen member.
nlohmann::json container (nlohmann::json submodels)
{
    return { { "version", "0.7.0" },
             { "architecture", "SlimmableContainer" },
             { "config", { { "submodels", std::move (submodels) } } },
             { "sample_rate", 44100 },
             { "metadata", { { "loudness", -20.0 } } } };
}

struct LiteCase
{
    const char* name;
    nlohmann::json submodels;
    int expectedTag; // -1: the container comes back unchanged
};

// Qualifying means a numeric max_value together with a model that is an object. Among those the
// lowest max_value wins, and on a tie the earlier entry is kept.
TEST (AmpForceLite, PicksTheSmallestQualifyingMember)
{
    // In "smallest wins" the values 0.5, 0.25 and 1.0 carry tags 1, 2 and 3, so tag 2 is expected.
    // Several malformed entries hold a value below the valid one, such as 0.1 against 0.6, so
    // wrongly accepting them would change the result instead of passing unnoticed.
    const LiteCase cases[] = {
        { "smallest wins", { member (0.5, 1), member (0.25, 2), member (1.0, 3) }, 2 },
        { "first of equals", { member (0.25, 1), member (0.25, 2), member (0.5, 3) }, 1 },
        { "string max_value skipped",
          { { { "max_value", "0.1" }, { "model", { { "tag", 9 } } } }, member (0.75, 4) },
          4 },
        { "model not an object skipped", { { { "max_value", 0.1 }, { "model", "x" } }, member (0.6, 5) }, 5 },
        { "missing key skipped", { { { "model", { { "tag", 9 } } } }, member (0.9, 6) }, 6 },
        { "integer max_value counts", { member (0.5, 1), { { "max_value", 0 }, { "model", { { "tag", 7 } } } } }, 7 },
        { "every member skipped", { { { "max_value", "a" }, { "model", { { "tag", 9 } } } }, 3 }, -1 },
        { "empty list", nlohmann::json::array(), -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = container (c.submodels);
        const auto result = forceLiteNamModel (file);
        if (c.expectedTag < 0)
        {
            // Compares the whole document, so a fallback that added or dropped a field would fail
            // too.
            EXPECT_EQ (result, file);
            continue;
        }
        EXPECT_EQ (result.value ("tag", -1), c.expectedTag);
        // The entry tagged 7 is written by hand without an architecture. The empty string expected
        // there shows that the container's own architecture is not handed down, unlike its rate
        // and metadata.
        EXPECT_EQ (result.value ("architecture", ""), c.expectedTag == 7 ? "" : "WaveNet");
        EXPECT_EQ (result["sample_rate"], 44100); // inherited
        EXPECT_EQ (result["metadata"]["loudness"], -20.0);
    }
}

TEST (AmpForceLite, KeepsTheMembersOwnRateAndMetadata)
{
    auto m = member (0.1, 1);
    // Both values differ from the container's 44100 and -20, so the checks below can tell a kept
    // value from an inherited one.
    m["model"]["sample_rate"] = 48000;
    m["model"]["metadata"] = { { "loudness", -3.0 } };
    const auto result = forceLiteNamModel (container ({ m }));
    EXPECT_EQ (result["sample_rate"], 48000);
    EXPECT_EQ (result["metadata"]["loudness"], -3.0);
}

TEST (AmpForceLite, OtherFilesUnchanged)
{
    // The second and third entries have a usable submodel list and fail only on the architecture;
    // the two after them have the right architecture but a config or submodels of the wrong type.
    // The last two are not objects at all.
    const nlohmann::json files[] = {
        nlohmann::json::parse (linearA2File (0.5f, 0)),
        { { "architecture", "Linear" }, { "config", { { "submodels", { member (0.1, 1) } } } } },
        { { "config", { { "submodels", { member (0.1, 1) } } } } }, // no architecture
        { { "architecture", "SlimmableContainer" }, { "config", 3 } },
        { { "architecture", "SlimmableContainer" }, { "config", { { "submodels", 1 } } } },
        nlohmann::json::array ({ 1, 2 }),
        nlohmann::json ("text"),
    };
    for (const auto& file : files)
        EXPECT_EQ (forceLiteNamModel (file), file) << file.dump().substr (0, 80);

    // An architecture that is present but not a string throws, whereas a missing one leaves the
    // file unchanged. Callers must be ready for the exception.
    EXPECT_ANY_THROW (forceLiteNamModel ({ { "architecture", 5 } }));
}

TEST (AmpModelBuild, ResetForTheModelRateWithoutPrewarm)
{
    struct Case
    {
        double rate;
        int block;
        int expectedMaxBuffer; // 0: not reset
    };
    // The expected size is the host block converted to 48 kHz, rounded up, and at least 64. For
    // 512 samples at 44.1 kHz, 512 * 48000 / 44100 = 557.3 gives 558; 32 samples at 192 kHz would
    // be 8 and become 64. A zero rate or a zero block skips the reset.
    const Case cases[] = {
        { 44100.0, 512, 558 }, { 48000.0, 512, 512 }, { 48000.0, 32, 64 },  { 192000.0, 32, 64 },
        { 96000.0, 2048, 1024 }, { 22050.0, 100, 218 }, { 0.0, 512, 0 },    { 44100.0, 0, 0 },
    };
    const auto file = nlohmann::json::parse (linearA2File (0.5f, 0));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.block);
        const auto model = loadNamModelFromJson (file, c.rate, c.block);
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (model->GetMaxBufferSize(), c.expectedMaxBuffer);
        // Also checked in the two rows without a reset, so prewarming has to be switched off
        // whether or not the reset takes place.
        EXPECT_FALSE (model->GetPrewarmOnReset());
    }
}

TEST (AmpModelLoad, PairsAreIndependentInstances)
{
    ServeTestModels serve;
    std::shared_ptr<nam::DSP> left, right;
    loadNamPairFromBinary ("amp03.nam", 48000.0, 64, left, right, true);
    ASSERT_NE (left, nullptr);
    ASSERT_NE (right, nullptr);
    EXPECT_NE (left, right);

    // Each keeps its own history: feeding one does not change the other.
    std::vector<float> a (64, 0.25f), b (64, 0.0f);
    float* pa = a.data();
    float* pb = b.data();
    // Input and output are the same buffer, so the model overwrites its input. The left model runs
    // first on a non-zero signal; if both sides shared one history, that signal could show up in
    // the right output, which is fed silence.
    left->process (&pa, &pa, 64);
    right->process (&pb, &pb, 64);
    for (float x : b)
        EXPECT_EQ (x, 0.0f);
    EXPECT_NEAR (a[10], 0.25f * testModelGain (false, 3), 1e-6f);

    // The right pointer still holds the model from the first call, so null afterwards shows that
    // the loader clears it when no right model is wanted.
    loadNamPairFromBinary ("amp03.nam", 48000.0, 64, left, right, false);
    EXPECT_NE (left, nullptr);
    EXPECT_EQ (right, nullptr);
}

struct FailureCase
{
    const char* name;
    std::string bytes;
    const char* expectedReasonPart; // null: no line expected
};

TEST (AmpModelLoad, FailuresLeaveNothingAndLogOneLine)
{
    ServeTestModels serve;
    // This and the next two files start from a loadable model and spoil one field each, so the
    // logged reason can be tied to that field.
    auto badVersion = nlohmann::json::parse (linearA2File (0.5f, 0));
    badVersion["version"] = "9.0.0";
    auto shortWeights = nlohmann::json::parse (linearA2File (0.5f, 0));
    shortWeights["weights"] = { 1.0, 2.0 };
    auto unknownArch = nlohmann::json::parse (linearA2File (0.5f, 0));
    unknownArch["architecture"] = "Gramophone";

    const FailureCase cases[] = {
        { "not JSON", "{ \"version\": ", "parse" },
        { "JSON with a comment", "/* c */ {}", "parse" },
        { "unsupported version", badVersion.dump(), "9.0.0" },
        { "short weights", shortWeights.dump(), "weight" },
        { "unknown architecture", unknownArch.dump(), "Gramophone" },
        { "architecture not a string", "{\"architecture\": 1}", "type" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestModelFiles::instance().set ("amp04.nam", c.bytes);
        for (bool wantRight : { false, true })
        {
            LogCapture log;
            // Both pointers start on a working model, so the null checks prove that a failed load
            // clears what the caller passed in, even the right one when it was not requested.
            std::shared_ptr<nam::DSP> left = loadNamSingleFromBinary ("amp01.nam", 48000, 64), right = left;
            loadNamPairFromBinary ("amp04.nam", 48000.0, 64, left, right, wantRight);
            EXPECT_EQ (left, nullptr);
            EXPECT_EQ (right, nullptr);
            EXPECT_EQ (loadNamSingleFromBinary ("amp04.nam", 48000.0, 64), nullptr);

            const auto lines = log.lines();
            // One line comes from the pair load and one from the single load. The count is the
            // same with wantRight set, so a failing pair is reported once and not once per side.
            ASSERT_EQ (lines.size(), 2);
            for (const auto& line : lines)
            {
                EXPECT_TRUE (line.startsWith ("KELPWIRE NAM load failed for amp04.nam: ")) << line;
                EXPECT_TRUE (line.containsIgnoreCase (c.expectedReasonPart)) << line;
            }
        }
    }

    // A name that is not served: empty, and nothing logged.
    LogCapture log;
    std::shared_ptr<nam::DSP> left, right;
    loadNamPairFromBinary ("amp10.nam", 48000.0, 64, left, right, true);
    EXPECT_EQ (left, nullptr);
    EXPECT_EQ (loadNamSingleFromBinary ("AMP01.nam", 48000.0, 64), nullptr);
    EXPECT_EQ (log.lines().size(), 0);
}

TEST (AmpWindowBuild, AFailedModelFailsTheWholeWindow)
{
    ServeTestModels serve;
    KELPWIREAudioProcessor p;
    setUpForAmpMeasurement (p, 5.0f);
    p.prepareToPlay (48000.0, 256);
    const auto before = p.amp.getPublishedWindow();
    ASSERT_NE (before, nullptr);
    EXPECT_EQ (before->center, 5);

    // The broken file is amp08.nam while the profile moves to 7, so a model beside the centre is
    // enough to make the build fail.
    TestModelFiles::instance().set ("amp08.nam", "not a model");
    LogCapture log;
    setPlainValue (p, "ampProfile", 7.0f);
    p.pollChangeFlags();

    EXPECT_EQ (p.amp.getPublishedWindow(), before); // nothing published, the old window stays
    const auto lines = log.lines();
    // The loader's line with the reason comes first, then the window's line naming the same file.
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("KELPWIRE NAM load failed for amp08.nam: "));
    EXPECT_EQ (lines[1], "KELPWIRE amp window load failed for amp08.nam");

    // The next change of the centre builds again, with right models on
    // stereo buses.
    TestModelFiles::instance().installAmpSet();
    setPlainValue (p, "ampProfile", 3.0f);
    p.pollChangeFlags();
    const auto mono = p.amp.getPublishedWindow();
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (mono->center, 3);
    EXPECT_NE (mono->slots[0].right, nullptr); // stereo buses: right models requested
}

TEST (AmpWindowBuild, FailedPreparationLeavesNoWindowAndTheChainUnamplified)
{
    ServeTestModels serve;
    // Set before prepareToPlay, which builds the first window, so there is no earlier window to
    // fall back on.
    TestModelFiles::instance().set ("amp05.nam", "[");
    KELPWIREAudioProcessor p;
    setUpForAmpMeasurement (p, 5.0f);
    LogCapture log;
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (p.amp.getPublishedWindow(), nullptr);
    EXPECT_EQ (p.amp.activeWindow(), nullptr);
    // Looks for this line among the others, since the loader logs its own reason as well.
    EXPECT_TRUE (log.lines().contains ("KELPWIRE amp window load failed for amp05.nam"));

    juce::AudioBuffer<float> buffer (2, 128);
    for (int i = 0; i < 128; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.1f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // Unamplified: the cabinet stage's level for no cabinet behind a running
    // amplifier (channel A, gain 5) and the output trim.
    const auto level = kelpwire::levels::cabinetLevel (0, false, false, 5.0f);
    EXPECT_NEAR (buffer.getSample (0, 100), 0.1f * linearGain (level.db) * level.factor * outputTrim(), 1e-5f);

    // The next change that builds a window brings the amplifier in at once.
    TestModelFiles::instance().installAmpSet();
    setPlainValue (p, "ampProfile", 6.0f);
    p.pollChangeFlags();
    // pollChangeFlags only publishes the new window; the audio callback is what makes it active,
    // so a block has to run before activeWindow is checked. The buffer still holds the previous
    // output, which does not matter as only the state is tested.
    p.processBlock (buffer, midi);
    ASSERT_NE (p.amp.activeWindow(), nullptr);
    // With no earlier window to fade from, the phase stays 0 instead of starting a fade.
    EXPECT_EQ (p.amp.fade.phase, 0);
}
} // namespace
